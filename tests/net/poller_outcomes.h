#pragma once
// Collects the outcomes a SnapshotPoller delivers on its worker thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "net/snapshot_poller.h"

namespace orvika::test {

class Outcomes {
 public:
  explicit Outcomes(std::chrono::seconds deadline = std::chrono::seconds(20))
      : deadline_(deadline) {}

  SnapshotPoller::Done Sink() {
    return [this](const RunOutcome& o) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(o);
      changed_.notify_all();
    };
  }
  // The next outcome; fails the test when none comes.
  RunOutcome Next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline_, [&] { return !outcomes_.empty(); })) {
      ADD_FAILURE() << "no outcome delivered";
      return {};
    }
    RunOutcome o = outcomes_.front();
    outcomes_.pop_front();
    return o;
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
  }

 private:
  const std::chrono::seconds deadline_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RunOutcome> outcomes_;
};

}  // namespace orvika::test
