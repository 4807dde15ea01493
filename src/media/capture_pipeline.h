#pragma once
// One built capture pipeline: the device's own source element, a converter
// to 24-bit RGB (after a JPEG decoder for a JPEG-only device), and an app sink
// that hands every frame to a FrameSlot.

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/frame_slot.h"
#include "media/gst_ptr.h"

namespace orvika {

struct FrameSize {
  int width = 0;
  int height = 0;
};

// No GLib main loop runs in this program, so the bus is read by a sync
// handler on whichever thread posts; it keeps only what the owner asks about
// (reached PLAYING, the first error) and drops every message, so nothing piles
// up on the bus.
class CapturePipeline {
 public:
  // Builds device [! jpegdec] ! videoconvert ! appsink(caps RGB), in NULL.
  // Throws std::runtime_error when an element is missing or will not link.
  CapturePipeline(GstDevice* device, FrameSlot& slot, std::function<void()> on_frame);
  // Sets NULL, which joins the streaming thread and closes the device.
  ~CapturePipeline();
  CapturePipeline(const CapturePipeline&) = delete;
  CapturePipeline& operator=(const CapturePipeline&) = delete;

  // Starts streaming and waits until the pipeline plays, an error is posted or
  // timeout passes; the last two throw std::runtime_error.
  void Play(std::chrono::milliseconds timeout);

  // Stops streaming in READY, which keeps the elements built and the device
  // open (PAUSED would wait for a frame that a live source never sends there).
  // A pipeline that never left NULL has nothing to stop. Throws when the state
  // change fails.
  void Stop();

  // The frame size agreed at the sink; none before negotiation or once stopped.
  std::optional<FrameSize> NegotiatedSize() const;

  // The first error posted since the pipeline was built; empty while healthy.
  std::string Error() const;

 private:
  // What the bus handler saw. Shared with the handler, which a thread of
  // GStreamer's may still be leaving while the pipeline is destroyed.
  struct BusState {
    GstElement* pipeline = nullptr;  // compared with message sources only
    std::mutex lock;
    std::condition_variable changed;
    bool playing = false;
    std::string error;
    void Note(GstMessage* message);
  };

  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer state);
  static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer self);
  SharedVideoFrame MapSample(GstPtr<GstSample> sample);

  FrameSlot& slot_;
  std::function<void()> on_frame_;

  GstPtr<GstElement> pipeline_;
  GstPtr<GstElement> sink_;
  GstPtr<GstPad> sink_pad_;
  GstPtr<GstBus> bus_;

  std::shared_ptr<BusState> bus_state_ = std::make_shared<BusState>();

  // Held by the streaming thread for each sample.
  std::mutex stream_lock_;
  // Streaming thread only: the caps of the last sample, parsed once.
  GstPtr<GstCaps> frame_caps_;
  GstVideoInfo frame_info_{};
};

}  // namespace orvika
