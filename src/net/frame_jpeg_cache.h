#pragma once
// JPEG pictures of the local capture device's frames for the snapshot server,
// encoded at most once per captured frame: requests that arrive while the same
// frame is current share one encoding, even one still in progress.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/jpeg_encoder.h"
#include "media/jpeg_image.h"
#include "media/video_frame.h"

namespace orvika {

class FrameJpegCache {
 public:
  // The capture graph's GrabFrame and LatestFrame; both may run on any thread.
  using GrabFrameFn = std::function<bool(Bitmap&)>;
  using LatestFrameFn = std::function<SharedVideoFrame()>;

  struct Result {
    SharedBytes jpeg;   // empty for a picture of no size
    std::string error;  // set when the picture could not be made
  };
  using Done = std::function<void(const Result&)>;

  FrameJpegCache(GrabFrameFn grab_frame, LatestFrameFn latest_frame);
  FrameJpegCache(const FrameJpegCache&) = delete;
  FrameJpegCache& operator=(const FrameJpegCache&) = delete;

  // Calls done exactly once with the picture of the frame current now: at
  // once when it is ready, else on the thread that finishes encoding it (this
  // one, or the one whose request started that encoding). Without a current
  // frame it grabs one, which may block while the capture graph restarts;
  // requests arriving meanwhile share that grab.
  void Get(Done done);

  // Pictures produced so far (each one grab or encode).
  uint64_t Produced() const { return produced_.load(); }

 private:
  // One encoding of one frame, and the requests waiting for it.
  struct Flight {
    std::weak_ptr<const VideoFrame> owner;  // keeps the identity, not the pixels
    const VideoFrame* frame = nullptr;      // null: a grab without a current frame
    bool done = false;
    Result result;
    std::vector<Done> waiters;
  };

  static bool SameFrame(const Flight& flight, const SharedVideoFrame& frame);
  Result Produce(const SharedVideoFrame& frame);
  std::unique_ptr<JpegEncoder> TakeEncoder();
  void ReturnEncoder(std::unique_ptr<JpegEncoder> encoder);

  GrabFrameFn grab_frame_;
  LatestFrameFn latest_frame_;
  std::atomic<uint64_t> produced_{0};

  std::mutex mutex_;  // guards current_ and every flight's fields
  std::shared_ptr<Flight> current_;

  std::mutex encoders_mutex_;
  std::vector<std::unique_ptr<JpegEncoder>> idle_encoders_;
};

}  // namespace orvika
