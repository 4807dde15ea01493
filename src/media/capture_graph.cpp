#include "media/capture_graph.h"

#include <stdexcept>
#include <utility>

#include "core/log.h"
#include "media/capture_pipeline.h"
#include "media/gst_runtime.h"
#include "media/rtsp_url.h"
#include "media/video_dev_enum.h"

namespace orvika {
namespace {
constexpr log::Channel kLog("capture");
}  // namespace

CaptureGraph::CaptureGraph(FrameCallback on_frame, StreamTrust trust)
    : on_frame_(std::move(on_frame)), trust_(std::move(trust)) {}

CaptureGraph::~CaptureGraph() = default;

uint64_t CaptureGraph::DropPipeline(std::unique_lock<std::mutex>& lock) {
  // Before anything else, so that no reader meets the previous source's
  // frame while its pipeline winds down; frames it still delivers are dropped.
  const uint64_t generation = slot_.NewGeneration();
  if (on_frame_)
    on_frame_();
  lock = std::unique_lock<std::mutex>(FCaptureLock);
  pipeline_.reset();
  network_ = false;
  return generation;
}

void CaptureGraph::StartCapture(int32_t DeviceIndex, const VideoDevEnum& devices,
                                UnusableCallback on_unusable) {
  std::unique_lock<std::mutex> lock;
  const uint64_t generation = DropPipeline(lock);
  InitGstreamer();
  std::shared_ptr<GstDevice> device = devices.Device(DeviceIndex);
  if (!device) {
    throw std::runtime_error("There is no video capture device number " +
                             std::to_string(DeviceIndex) + ".");
  }
  pipeline_ = std::make_unique<CapturePipeline>(device.get(), slot_, generation, on_frame_,
                                                std::move(on_unusable));
  pipeline_->Play();
}

void CaptureGraph::StartStream(const std::string& url) {
  std::unique_lock<std::mutex> lock;
  const uint64_t generation = DropPipeline(lock);
  InitGstreamer();
  network_ = true;
  pipeline_ = std::make_unique<CapturePipeline>(SplitCredentials(url), trust_, slot_, generation,
                                                on_frame_);
  // rtspsrc answers at once and connects on its own thread; a refusal comes
  // as an error on the bus.
  try {
    pipeline_->Play();
  } catch (const std::exception&) {
    // Kept: its error is the fault the owner shows, and the next try rebuilds.
  }
}

// Takes no FCaptureLock for a device: it replaces nothing a grab reads, and
// the pipeline pointer changes only on this thread.
void CaptureGraph::StopCapture() {
  if (!pipeline_)
    return;
  if (!network_) {
    pipeline_->Stop();
    return;
  }
  std::unique_lock<std::mutex> lock;
  DropPipeline(lock);
}

std::string CaptureGraph::StreamFault(std::chrono::steady_clock::duration stall) const {
  if (!pipeline_ || !network_)
    return {};
  std::string error = pipeline_->Error();
  if (error.empty() && pipeline_->SinceLastFrame() > stall)
    error = "The camera sent no pictures.";
  return error;
}

bool CaptureGraph::CertificateChanged() const {
  return pipeline_ && network_ && pipeline_->CertificateChanged();
}

std::string CaptureGraph::DeviceUnusable() const {
  return pipeline_ && !network_ ? pipeline_->Unusable() : std::string();
}

bool CaptureGraph::GrabFrame(Bitmap& bitmap) noexcept {
  try {
    std::lock_guard<std::mutex> lock(FCaptureLock);
    if (!pipeline_)
      return false;
    if (SharedVideoFrame frame = slot_.Latest()) {
      grab_renderer_.Copy(*frame, bitmap);
      return true;
    }
    const std::optional<FrameSize> size = pipeline_->NegotiatedSize();
    if (!size)
      return false;
    ResizeBlack(bitmap, size->width, size->height);
    return false;
  } catch (const std::exception& e) {
    // Only an allocation, or a camera format that cannot be converted, can
    // fail here; a grab reports it as no frame.
    kLog.Warn("frame not copied: ", e.what());
    return false;
  }
}

std::string CaptureGraph::StreamError() const {
  return pipeline_ ? pipeline_->Error() : std::string();
}

}  // namespace orvika
