#pragma once
// The newest frame of the running stream: written on the streaming thread,
// read by painting and frame grabs.

#include <mutex>
#include <utility>

#include "media/video_frame.h"

namespace orvika {

// Its lock guards only a pointer swap or copy and is never held while
// anything else is taken, so the streaming thread never waits for a reader.
class FrameSlot {
 public:
  void Store(SharedVideoFrame frame) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      latest_.swap(frame);
    }
    // The replaced frame, if this was its last holder, is released here,
    // outside the lock.
  }

  SharedVideoFrame Latest() const {
    std::lock_guard<std::mutex> lock(lock_);
    return latest_;
  }

  void Clear() { Store(nullptr); }

 private:
  mutable std::mutex lock_;
  SharedVideoFrame latest_;
};

}  // namespace orvika
