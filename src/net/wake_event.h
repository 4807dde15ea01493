#pragma once
// A file descriptor another thread makes readable to wake a poll early; an
// eventfd, so waking a fetch needs no libcurl call on the waking thread.

#include "core/unique_fd.h"

namespace orvika {

class WakeEvent {
 public:
  WakeEvent();  // throws std::system_error when the system has no descriptor left

  // Thread-safe: the descriptor stays readable until Drain().
  void Signal();
  void Drain();
  int Fd() const { return fd_.Get(); }

 private:
  UniqueFd fd_;
};

}  // namespace orvika
