#pragma once
// One built capture pipeline: the device's own source element, a converter
// to 24-bit RGB (after a JPEG decoder for a JPEG-only device), and an app sink
// that hands every frame to a FrameSlot; or, for a network camera, its RTSP
// source and decoder, whose frames stay in the decoder's format.

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/frame_slot.h"
#include "media/gst_ptr.h"
#include "media/rtsp_url.h"

namespace orvika {

struct FrameSize {
  int width = 0;
  int height = 0;
};

// No GLib main loop runs in this program, so the bus is read by a sync
// handler on whichever thread posts; it keeps only what the owner asks about
// (the first error) and drops every message, so nothing piles up on the bus.
class CapturePipeline {
 public:
  // Builds device [! jpegdec] ! videoconvert ! appsink(caps RGB), in NULL;
  // its frames go to slot under generation. Throws std::runtime_error when
  // the device gives no source element or an element is missing. A device
  // whose output cannot reach the converter is still built: it fails once it
  // streams, as a stream error.
  CapturePipeline(GstDevice* device, FrameSlot& slot, uint64_t generation,
                  std::function<void()> on_frame);
  // Builds rtspsrc ! decodebin ! appsink(raw video in any format) for a
  // network camera, in NULL. The camera is contacted only once it plays, on
  // rtspsrc's own thread. Throws std::runtime_error when an element is missing.
  CapturePipeline(const RtspAddress& address, FrameSlot& slot, uint64_t generation,
                  std::function<void()> on_frame);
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

  // The first error posted since the pipeline was built; empty while healthy.
  std::string Error() const;

  // Time since the last frame, or since the pipeline was built before any.
  std::chrono::steady_clock::duration SinceLastFrame() const;

 private:
  // What the bus handler saw. Shared with the handler, which a thread of
  // GStreamer's may still be leaving while the pipeline is destroyed.
  struct BusState {
    std::mutex lock;
    std::string error;
    void Note(GstMessage* message);
  };

  void BuildSink(bool rgb);
  void WatchBus();
  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer state);
  static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer self);
  SharedVideoFrame MapSample(GstPtr<GstSample> sample);

  FrameSlot& slot_;
  const uint64_t generation_;
  std::function<void()> on_frame_;

  GstPtr<GstElement> pipeline_;
  GstPtr<GstElement> sink_;
  GstPtr<GstPad> sink_pad_;
  GstPtr<GstBus> bus_;

  std::shared_ptr<BusState> bus_state_ = std::make_shared<BusState>();
  // steady_clock ticks of the last frame (or of the build); any thread.
  std::atomic<std::chrono::steady_clock::rep> last_frame_{
      std::chrono::steady_clock::now().time_since_epoch().count()};

  // Held by the streaming thread for each sample.
  std::mutex stream_lock_;
  // Streaming thread only: the caps of the last sample, parsed once.
  GstPtr<GstCaps> frame_caps_;
  GstVideoInfo frame_info_{};
};

}  // namespace orvika
