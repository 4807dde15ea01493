#include "session/session.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "core/camera_url.h"

namespace orvika {
namespace {
constexpr log::Channel kLog("capture");
// A network camera that has sent nothing for this long has dropped.
constexpr auto kStreamStall = std::chrono::seconds(10);
}  // namespace

Session::Session(SessionView& view, SessionHooks hooks) : view_(view), hooks_(std::move(hooks)) {
  // The worker and streaming threads touch the ShownSource and post; they
  // never reach the session's own state.
  SnapshotPoller::Paced paced;
  // The live stream takes a new picture at once.
  paced.picture_changed = [shown = shown_] { shown->PictureChanged(); };
  // The poller posts no other until this one has taken the newest outcome,
  // so a camera sending parts faster than they are painted cannot flood the
  // queue.
  paced.waiting = [this] {
    Post([this] {
      if (const std::optional<RunOutcome> outcome = poller_->TakeOutcome())
        RunDone(*outcome);
    });
  };
  // The held picture, decoded again for a larger window, is painted at once.
  paced.redecoded = [this] { Post([this] { view_.RepaintNow(); }); };
  poller_ = std::make_unique<SnapshotPoller>(shown_->Picture(), std::move(paced));
  capture_graph_ =
      std::make_unique<CaptureGraph>([frame_arrived = hooks_.frame_arrived, shown = shown_] {
        if (frame_arrived)
          frame_arrived();
        shown->PictureChanged();
      });
  CaptureGraph* const graph = capture_graph_.get();
  snapshot_service_ = std::make_unique<SnapshotService>(
      shown_, [graph](Bitmap& bitmap) { return graph->GrabFrame(bitmap); },
      [graph] { return graph->LatestFrame(); }, hooks_.stream_timing);
  server_ = std::make_unique<HttpServer>(snapshot_service_->Handler());
  if (hooks_.wait_runner)
    server_->SetWaitRunner(hooks_.wait_runner);
}

Session::~Session() {
  alive_.reset();
  device_scan_.reset();  // its result is posted
  // The server goes first: its requests read the picture and the capture graph.
  try {
    server_.reset();
  } catch (const std::exception& e) {
    log::Channel("server").Warn("not stopped cleanly: ", e.what());
  } catch (...) {
    log::Channel("server").Warn("not stopped cleanly");
  }
  capture_graph_.reset();  // before the window its frames are posted to
  // Ends a download in progress and waits for the worker before the picture goes.
  poller_->Stop();
}

void Session::Post(std::function<void()> work) {
  hooks_.post([alive = alive_weak_, work = std::move(work)] {
    if (alive.lock())
      work();
  });
}

void Session::SelectCam(int32_t index) {
  Switch(index, Cause::kChosen);
}

// What happens when a source is picked, and when the list or the devices
// change under the current one.
void Session::Switch(int32_t index, Cause cause) {
  Source next = ResolveSource(index, cams_.CamURLs());
  const std::optional<std::string> url = cams_.UrlAt(index);
  if (cause == Cause::kFollow && !applied_.waiting && applied_.source == next &&
      (next.kind != SourceKind::kRtspCamera || applied_.url == url)) {
    view_.CurrentCamChanged();
    return;
  }
  // Published first: a snapshot request during the start waits on the graph.
  Publish(next);
  applied_ = Applied{next, std::nullopt, false};

  if (next.kind == SourceKind::kLocalDevice) {
    EndStream();
    view_.CurrentCamChanged();
    view_.ShowVideo(true);  // black until the first frame
    if (!DevicesListed()) {
      // Started once the devices are known (DevicesFound).
      applied_.waiting = true;
      return;
    }
    try {
      // A device another program holds opens, and says so only as it starts
      // to stream: it then gives way to the first camera too.
      capture_graph_->StartCapture(~index, *devices_, [this] { Post([this] { DeviceHeld(); }); });
      return;
    } catch (const std::exception& e) {
      // A device that cannot start quietly gives way to the first camera.
      kLog.Warn("device ", ~index, " did not start: ", e.what());
    }
    next = ResolveSource(0, cams_.CamURLs());
    Publish(next);
    applied_ = Applied{next, std::nullopt, false};
  }

  view_.CurrentCamChanged();
  if (next.kind == SourceKind::kRtspCamera) {
    const std::string stream = *cams_.UrlAt(next.index);
    applied_.url = stream;
    applied_.waiting = !DevicesListed();
    StartStream(stream);
    return;
  }
  EndStream();
  capture_graph_->StopCapture();
  view_.ShowVideo(false);
}

void Session::Publish(Source source) {
  shown_->SetSource(source);
  // The stream follows at once rather than at its next look.
  snapshot_service_->SourceChanged();
}

void Session::StartStream(const std::string& url) {
  stream_url_ = url;
  stream_fail_shown_ = false;
  SetError(std::nullopt);
  view_.ShowVideo(true);  // black until the first frame
  // Until GStreamer is up (DevicesFound) the camera waits, black.
  if (!DevicesListed())
    return;
  try {
    capture_graph_->StartStream(url);
  } catch (const std::exception& e) {
    // Without the elements no camera can show; said like any other failure.
    kLog.Warn("camera ", MaskPassword(url), " did not start: ", e.what());
    stream_fail_shown_ = true;
    ShowConnectionError(MaskPassword(url));
  }
}

void Session::EndStream() {
  if (!stream_url_)
    return;
  stream_url_.reset();
  stream_fail_shown_ = false;
  SetError(std::nullopt);
  capture_graph_->StopCapture();  // tears the network camera's pipeline down
  view_.ShowVideo(false);
}

void Session::Tick() {
  const Source source = shown_->Current();
  if (source.kind == SourceKind::kLocalDevice) {
    poller_->EndStream();  // a local device took over from a live camera
    return;
  }
  if (stream_url_) {
    poller_->EndStream();  // an RTSP camera took over from an MJPEG one
    StreamTick();
    return;
  }
  // Repaint at once from the picture we have; this also wipes an error text.
  error_.reset();
  view_.ShowError(error_);
  view_.RepaintNow();
  poller_->Request(cams_.UrlAt(source.index));  // dropped while a run is in progress
}

// While the stream is healthy nothing happens; a failed one is shown on one
// tick and rebuilt on the next.
void Session::StreamTick() {
  const std::string fault = capture_graph_->StreamFault(kStreamStall);
  if (fault.empty()) {
    stream_log_.Reset();
    // Pictures again: the error of an earlier try goes.
    if (error_ && capture_graph_->LatestFrame())
      SetError(std::nullopt);
    return;
  }
  stream_log_.Report(log::Level::kWarn, "camera " + MaskPassword(*stream_url_) + ": " + fault);
  if (!stream_fail_shown_) {
    stream_fail_shown_ = true;
    if (capture_graph_->CertificateChanged()) {
      // A refused key has its own text, as for an https camera.
      SetError(ShownError{ShownError::Kind::kCertificateChanged, MaskPassword(*stream_url_), true});
      view_.RepaintNow();
    } else {
      ShowConnectionError(MaskPassword(*stream_url_));
    }
    return;
  }
  stream_fail_shown_ = false;
  try {
    capture_graph_->StartStream(*stream_url_);
  } catch (const std::exception& e) {
    stream_log_.Report(log::Level::kWarn,
                       "camera " + MaskPassword(*stream_url_) + " did not restart: " + e.what());
    stream_fail_shown_ = true;
  }
}

void Session::RunDone(const RunOutcome& outcome) {
  // A run for a plain camera that ended after a network camera became live.
  if (stream_url_)
    return;
  switch (outcome.kind) {
    case RunOutcome::Kind::Success:
      // A live stream goes on delivering parts after another camera (or a
      // device) was chosen; it ends at its next part rather than waiting for
      // the next tick.
      if (cams_.UrlAt(GetCurrentCam()) != outcome.url)
        poller_->EndStream();
      view_.RepaintNow();
      break;
    case RunOutcome::Kind::Cancelled:
      break;
    case RunOutcome::Kind::CertificateChanged:
      // Its own text, until the user removes the camera's line from the
      // known cameras file.
      SetError(ShownError{ShownError::Kind::kCertificateChanged, MaskPassword(outcome.url), false});
      view_.RepaintNow();
      break;
    default:
      ShowConnectionError(outcome.url);
      break;
  }
}

void Session::ShowConnectionError(const std::string& url) {
  // A live network camera covers the window: the text goes over its video.
  SetError(ShownError{ShownError::Kind::kConnection, MaskPassword(url), stream_url_.has_value()});
  view_.RepaintNow();
}

void Session::SetError(std::optional<ShownError> error) {
  error_ = std::move(error);
  view_.ShowError(error_);
}

void Session::DeviceHeld() {
  const std::string reason = capture_graph_->DeviceUnusable();
  // Not when another source, or the device anew, started meanwhile.
  if (GetCurrentCam() >= 0 || reason.empty())
    return;
  kLog.Warn("device ", ~GetCurrentCam(), " cannot be used: ", reason);
  Switch(0, Cause::kChosen);
}

void Session::StartDeviceScan() {
  // The listing starts once the posted work runs, with the window on its way
  // to the screen: a start-up competing with it for the processor would only
  // delay the window.
  Post([this] {
    if (device_scan_)
      return;
    device_scan_ = std::make_unique<DeviceScan>([this](DeviceScan::Result result) {
      // Posted, never waited for; the scan is joined before the session goes.
      Post([this, result = std::make_shared<DeviceScan::Result>(std::move(result))] {
        DevicesFound(std::move(*result));
      });
    });
  });
}

void Session::DevicesFound(DeviceScan::Result result) {
  if (!result.devices) {
    view_.DevicesUnusable(result.error);
    return;
  }
  devices_ = std::move(result.devices);
  view_.DevicesListed(*devices_);
  // A device or a live camera chosen while the list was not known yet
  // starts now; a device that cannot start gives way to the first camera.
  Switch(GetCurrentCam(), Cause::kFollow);
}

void Session::AddCam(std::string url, std::string name) {
  cams_.Add(std::move(url), std::move(name));
  // An index past the end may name the new camera now.
  Switch(GetCurrentCam(), Cause::kFollow);
}

int32_t Session::AddCamAndShow(std::string url, std::string name) {
  cams_.Add(std::move(url), std::move(name));
  const auto index = static_cast<int32_t>(cams_.Count()) - 1;
  Switch(index, Cause::kChosen);
  return index;
}

void Session::EditCam(int32_t index, std::string url, std::string name) {
  cams_.Set(index, std::move(url), std::move(name));
  Switch(GetCurrentCam(), Cause::kFollow);
}

void Session::DelCam() {
  const int32_t index = GetCurrentCam();
  cams_.Erase(index);
  const auto last = static_cast<int32_t>(cams_.Count()) - 1;
  // An empty list selects -1, the first local device.
  if (index > last)
    Switch(last, Cause::kChosen);
  else
    Switch(index, Cause::kFollow);
}

}  // namespace orvika
