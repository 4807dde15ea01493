#pragma once
// One built capture pipeline: the device's own source element, a JPEG
// decoder for a JPEG-only device, a converter that passes the common YUV
// layouts through and makes RGB of the rest, and an app sink that hands every
// frame to a FrameSlot; or, for a network camera, its RTSP source and
// decoder, whose frames stay in the decoder's format.

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/frame_slot.h"
#include "media/gst_ptr.h"
#include "media/pipeline_watch.h"
#include "media/rtsp_tls_trust.h"
#include "media/rtsp_url.h"

namespace orvika {

struct FrameSize {
  int width = 0;
  int height = 0;
};

// What its bus and elements tell goes to a PipelineWatch, on whichever thread
// tells it; the pipeline answers from there.
class CapturePipeline {
 public:
  // Builds device [! jpegdec] ! videoconvert ! appsink(4:2:0 or 4:2:2 YUV,
  // or RGB), in NULL;
  // its frames go to slot under generation. Throws std::runtime_error when
  // the device gives no source element or an element is missing. A device
  // whose output cannot reach the converter is still built: it fails once it
  // streams, as a stream error. on_unusable is called once, on the thread
  // that posts it, when the device turns out to be held by another program
  // (busy) after it opened; it must not block.
  CapturePipeline(GstDevice* device, FrameSlot& slot, uint64_t generation,
                  std::function<void()> on_frame, std::function<void()> on_unusable = {});
  // Builds rtspsrc ! decodebin ! appsink(raw video in any format) for a
  // network camera, in NULL. The camera is contacted only once it plays, on
  // rtspsrc's own thread; an rtsps camera is trusted as trust says. Throws
  // std::runtime_error when an element is missing.
  CapturePipeline(const RtspAddress& address, const StreamTrust& trust, FrameSlot& slot,
                  uint64_t generation, std::function<void()> on_frame);
  // Sets NULL, which joins the streaming thread and closes the device.
  ~CapturePipeline();
  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;

  // Starts streaming and returns as soon as the state change is under way,
  // never waiting for a frame: a live device may be silent for seconds.
  // Throws std::runtime_error, with the device's own reason, only when the
  // state change fails outright (the device cannot be opened); whatever goes
  // wrong later is a stream error.
  void Play();

  // Stops streaming in READY, which keeps the elements built and the device
  // open (PAUSED would wait for a frame that a live source never sends there).
  // A pipeline still in NULL (never started, or its device could not be
  // opened) has nothing to stop. Throws when the state change fails.
  void Stop();

  // The frame size agreed at the sink; none before negotiation or once stopped.
  std::optional<FrameSize> NegotiatedSize() const;

  // Why the pipeline fails: for a network camera the clearest reason found
  // (a format no decoder takes, a refused certificate or password), else the
  // first error posted since the pipeline was built; empty while healthy.
  std::string Error() const;

  // A local device's error when another program holds the device (it
  // opened, but cannot stream); empty otherwise.
  std::string Unusable() const;

  // Whether the rtsps camera was refused for showing another key than the
  // one recorded for it.
  bool CertificateChanged() const;

  // Time since the last frame, or since the pipeline was built before any.
  std::chrono::steady_clock::duration SinceLastFrame() const;

 private:
  // formats: the sink's caps, as a string.
  void BuildSink(const char* formats);
  // Last in a constructor, so that a throw before never leaves a handler
  // pointing at us.
  void WatchBus();
  static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer self);
  SharedVideoFrame MapSample(GstPtr<GstSample> sample);

  FrameSlot& slot_;
  const uint64_t generation_;
  std::function<void()> on_frame_;

  // Declared before the elements, whose handlers point at it: it outlives them.
  std::shared_ptr<PipelineWatch> watch_;

  GstPtr<GstElement> pipeline_;
  GstPtr<GstElement> sink_;
  GstPtr<GstPad> sink_pad_;
  GstPtr<GstBus> bus_;

  // steady_clock ticks of the last frame (or of the build); any thread.
  std::atomic<std::chrono::steady_clock::rep> last_frame_{
      std::chrono::steady_clock::now().time_since_epoch().count()};

  // Streaming thread only: the caps of the last sample, parsed once.
  GstPtr<GstCaps> frame_caps_;
  GstVideoInfo frame_info_{};
  // Streaming thread only: a network camera's stream was logged.
  bool stream_logged_ = false;
};

}  // namespace orvika
