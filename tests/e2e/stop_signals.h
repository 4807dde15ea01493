#pragma once
// How an end-to-end fake server learns to stop: SIGTERM, SIGINT or the end
// of its stdin (the runner that started it went away).

#include "core/unique_fd.h"

namespace orvika::test {

class StopSignals {
 public:
  // Make it before any thread starts, so every thread inherits the blocked
  // signals and they only ever reach the signalfd; SIGPIPE is ignored.
  // Throws std::runtime_error when the signals cannot be set up.
  StopSignals();

  // Blocks until a stop signal is pending or stdin reaches its end.
  void Wait() const;

 private:
  UniqueFd signal_fd_;
};

}  // namespace orvika::test
