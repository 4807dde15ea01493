#pragma once
// JPEG pictures of the local capture device's frames for the snapshot server,
// encoded at most once per captured frame: requests that arrive while the same
// frame is current share one encoding, even one still in progress.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/jpeg_encoder.h"
#include "media/jpeg_image.h"
#include "media/video_frame.h"

namespace orvika {

// Grabbing and encoding run on a thread of the cache's own, so a grab that
// waits for a capture restart, or a long encode, never holds up a server
// thread.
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
  // Starts the cache's thread; throws as std::thread does when the system
  // has none to give.
  using StartThreadFn = std::function<std::thread(std::function<void()>)>;

  // start_thread is std::thread's constructor unless given.
  FrameJpegCache(GrabFrameFn grab_frame, LatestFrameFn latest_frame,
                 StartThreadFn start_thread = {});
  // Finishes the picture in progress and drops any not begun.
  ~FrameJpegCache();
  FrameJpegCache(const FrameJpegCache&) = delete;
  FrameJpegCache& operator=(const FrameJpegCache&) = delete;

  // Calls done exactly once with the picture of the frame current now: at
  // once when it is ready (or when the cache's thread cannot be started),
  // else later on the cache's thread. Without a
  // current frame it grabs one into a fresh bitmap; requests arriving
  // meanwhile share that grab, later ones grab again.
  void Get(Done done);

  // Pictures produced so far (each one grab or encode).
  uint64_t Produced() const { return produced_.load(); }

 private:
  // One encoding of one frame, and the requests waiting for it.
  struct Flight {
    SharedVideoFrame frame;  // held only until encoded
    FrameIdentity identity;  // empty: a grab without a current frame
    bool done = false;
    Result result;
    std::vector<Done> waiters;
  };

  static bool SameFrame(const Flight& flight, const SharedVideoFrame& frame);
  // Under mutex_: starts thread_ unless it runs; on failure sets failure.
  bool StartThread(Result& failure);
  void Work();
  Result Produce(const SharedVideoFrame& frame);

  GrabFrameFn grab_frame_;
  LatestFrameFn latest_frame_;
  StartThreadFn start_thread_;
  std::atomic<uint64_t> produced_{0};

  std::mutex mutex_;  // guards everything below and every flight's fields
  std::condition_variable queued_;
  std::shared_ptr<Flight> current_;
  std::deque<std::shared_ptr<Flight>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // started with the first picture needed

  JpegEncoder encoder_;  // used on thread_ only
};

}  // namespace orvika
