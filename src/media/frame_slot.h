#pragma once
// The newest frame of the running stream: written on the streaming thread,
// read by painting and frame grabs.

#include <cstdint>
#include <mutex>
#include <utility>

#include "media/video_frame.h"

namespace orvika {

// Its lock guards only a pointer swap or copy and is never held while
// anything else is taken, so the streaming thread never waits for a reader.
//
// Each start of a stream opens a new generation: the slot empties at once,
// and a frame stored for an earlier generation (an old stream still winding
// down) is dropped, so no reader sees the previous device again.
class FrameSlot {
 public:
  // Empties the slot and returns the generation that stores must name from
  // now on.
  uint64_t NewGeneration() {
    SharedVideoFrame old;  // released after the lock, should it be the last holder
    std::lock_guard<std::mutex> lock(lock_);
    ++generation_;
    latest_.swap(old);
    return generation_;
  }

  // Keeps frame as the newest unless generation is no longer current; says
  // whether it was kept.
  // The replaced frame leaves with the parameter, after the lock.
  bool Store(SharedVideoFrame frame, uint64_t generation) {
    std::lock_guard<std::mutex> lock(lock_);
    if (generation != generation_)
      return false;
    latest_.swap(frame);
    return true;
  }

  SharedVideoFrame Latest() const {
    std::lock_guard<std::mutex> lock(lock_);
    return latest_;
  }

 private:
  mutable std::mutex lock_;
  uint64_t generation_ = 0;
  SharedVideoFrame latest_;
};

}  // namespace orvika
