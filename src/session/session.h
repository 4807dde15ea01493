#pragma once
// What the window shows, without the window: the current source and the one
// switch between sources, the camera list and the language, and the parts
// that fetch, capture and serve pictures, brought up and torn down in order.
// No toolkit here: the window implements SessionView and runs posted work.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/cam_list.h"
#include "core/lang.h"
#include "core/log.h"
#include "media/capture_graph.h"
#include "media/device_scan.h"
#include "media/video_dev_enum.h"
#include "model/shown_source.h"
#include "model/source.h"
#include "net/server/http_server.h"
#include "net/server/picture_hub.h"
#include "net/server/snapshot_service.h"
#include "net/snapshot_poller.h"

namespace orvika {

// An error drawn over the picture.
struct ShownError {
  enum class Kind {
    kConnection,          // the camera gave no picture
    kCertificateChanged,  // an https camera shows another key than the one recorded
  };
  Kind kind = Kind::kConnection;
  std::string url;          // masked: a password is never drawn
  bool over_video = false;  // a network camera is live: the text goes over its video too
};

// What the session asks of the window. Called on the UI thread only, from
// the session's own calls and from the work it posts.
class SessionView {
 public:
  virtual ~SessionView() = default;
  // Paint the remote picture now: it changed, or an error text came or went.
  virtual void RepaintNow() = 0;
  // The live video covers the window (black until frames come), or not.
  virtual void ShowVideo(bool shown) = 0;
  // The error to draw, or none. Drawn at the next paint.
  virtual void ShowError(const std::optional<ShownError>& error) = 0;
  // The current camera changed, or the list under it: the marks follow.
  virtual void CurrentCamChanged() = 0;
  // The local devices are known.
  virtual void DevicesListed(const VideoDevEnum& devices) = 0;
  // No local device can ever show (GStreamer or a capture element missing);
  // the program does not go on.
  virtual void DevicesUnusable(const std::string& error) = 0;
};

// What the session needs from the program around it.
struct SessionHooks {
  // Runs work on the UI thread later, never at once; any thread may call it.
  std::function<void(std::function<void()>)> post;
  // Any thread, must not block: the capture graph has a new frame.
  std::function<void()> frame_arrived;
  // How switching the server off waits for its connections.
  HttpServer::WaitRunner wait_runner;
  PictureHub::Timing stream_timing;
};

// Lives on the UI thread: every call below is made there. The worker,
// streaming and server threads reach only the ShownSource.
class Session {
 public:
  Session(SessionView& view, SessionHooks hooks);
  // Joins the device scan, stops the server, the capture graph and the
  // poller, in that order; posted work that has not run yet is dropped.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- The source ---
  // n >= 0 camera n of the list, n < 0 local device ~n.
  int32_t GetCurrentCam() const { return shown_->CurrentCam(); }
  Source CurrentSource() const { return shown_->Current(); }
  // The user (or the start-up) picks a source: it is built anew.
  void SelectCam(int32_t index);
  // A network camera of the list is shown live (an RTSP camera).
  bool StreamLive() const { return stream_url_.has_value(); }
  // The refresh tick (TimerTimer): asks the current network camera for a picture, or
  // checks a live camera's health.
  void Tick();
  // Stops the capture (the exit command does so before it closes).
  void StopCapture() { capture_graph_->StopCapture(); }
  const std::optional<ShownError>& Error() const { return error_; }

  // The size the remote picture is drawn at, in device pixels: pictures are
  // decoded no larger than it needs, and again at once when it grows.
  void SetShownSize(PictureSize size) { poller_->SetShownSize(size); }

  // --- Local devices ---
  // Lists the devices on a thread of its own, once the posted work runs;
  // a device or live camera chosen meanwhile waits, black.
  void StartDeviceScan();
  bool DevicesListed() const { return devices_ != nullptr; }

  // --- The camera list ---
  const CamList& Cams() const { return cams_; }
  void LoadCams(const std::filesystem::path& file) { cams_.Load(file); }
  void SaveCams(const std::filesystem::path& file) const { cams_.Save(file); }
  void AddCam(std::string url, std::string name);
  // Adds a camera at the end of the list and shows it (the finder's Add);
  // returns its index.
  int32_t AddCamAndShow(std::string url, std::string name);
  // Throws the list's index error when index names no camera.
  void EditCam(int32_t index, std::string url, std::string name);
  // Removes the current camera; past the new end the last one (or, with an
  // empty list, the first device) becomes current. Throws the index error.
  void DelCam();

  // --- The language ---
  const Language& Lang() const { return lang_; }
  Language& Lang() { return lang_; }

  // --- Pictures and the server ---
  ShownSource& Shown() { return *shown_; }
  const ShownSource& Shown() const { return *shown_; }
  SnapshotPoller& Poller() { return *poller_; }
  CaptureGraph& Capture() { return *capture_graph_; }
  HttpServer& Server() { return *server_; }
  const HttpServer& Server() const { return *server_; }
  SnapshotService& Service() { return *snapshot_service_; }

 private:
  // Why the source is looked at again.
  enum class Cause {
    kChosen,  // picked: whatever it is, it is built anew
    kFollow,  // the list or the devices changed under the index: only a
              // source no longer running as the list names it is rebuilt
  };
  // The one transition every path takes.
  void Switch(int32_t index, Cause cause);
  // Publishes the source to the poller's caller, the server and the stream.
  void Publish(Source source);
  void StartStream(const std::string& url);
  void EndStream();
  void StreamTick();
  void RunDone(const RunOutcome& outcome);
  void DevicesFound(DeviceScan::Result result);
  // The current device turned out to be held by another program.
  void DeviceHeld();
  void ShowConnectionError(const std::string& url);
  void SetError(std::optional<ShownError> error);
  // Runs work on the UI thread unless the session is going by then.
  void Post(std::function<void()> work);

  SessionView& view_;
  SessionHooks hooks_;
  // Posted work holds it weakly: gone, the work is dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  const std::weak_ptr<int> alive_weak_ = alive_;

  CamList cams_;
  Language lang_;
  // What the poller, the capture side and the server read.
  std::shared_ptr<ShownSource> shown_ = std::make_shared<ShownSource>();

  // What the parts are set up for, so that a follow-up leaves alone what
  // already runs as the list names it.
  struct Applied {
    Source source;
    std::optional<std::string> url;  // of a live network camera
    bool waiting = false;            // for the device list (GStreamer)
  };
  Applied applied_;

  std::optional<ShownError> error_;
  // The URL of the network camera being shown live, if one is.
  std::optional<std::string> stream_url_;
  // The current stream's failure is on the screen; the next tick retries.
  bool stream_fail_shown_ = false;
  // Its failures in the log, each change once rather than at every tick.
  log::ChangeLog stream_log_{log::Channel("capture")};

  std::unique_ptr<SnapshotPoller> poller_;
  std::unique_ptr<CaptureGraph> capture_graph_;
  std::unique_ptr<SnapshotService> snapshot_service_;
  std::unique_ptr<HttpServer> server_;
  // Listed once; null until the scan is done.
  std::unique_ptr<VideoDevEnum> devices_;
  // Brings GStreamer up and lists the devices; joined first at teardown.
  std::unique_ptr<DeviceScan> device_scan_;
};

}  // namespace orvika
