#pragma once
// What a CameraFinder reports, collected from its threads for a test to wait
// on, and a finder set up to answer quickly.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "net/onvif/camera_finder.h"

namespace orvika::onvif {

class FinderReports {
 public:
  CameraFinder::Events Events() {
    CameraFinder::Events events;
    events.found = [this](const FoundCamera& c) {
      std::lock_guard lock(mutex_);
      found_.push_back(c);
      changed_.notify_all();
    };
    events.probe_done = [this](std::optional<FinderError> e) {
      std::lock_guard lock(mutex_);
      probes_.push_back(std::move(e));
      changed_.notify_all();
    };
    events.read_done = [this](std::variant<CameraReading, FinderError> r) {
      std::lock_guard lock(mutex_);
      read_ = std::move(r);
      reads_done_++;
      changed_.notify_all();
    };
    return events;
  }

  // The n-th probe's outcome (from 1), once it is reported.
  std::optional<FinderError> WaitProbe(size_t n = 1) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kWait, [&] { return probes_.size() >= n; }));
    return probes_.size() >= n ? probes_[n - 1]
                               : FinderError{FinderFailure::kUnreachable, {}, "not reported"};
  }
  size_t ProbesDone() {
    std::lock_guard lock(mutex_);
    return probes_.size();
  }

  // The latest read's outcome, once one is reported.
  std::variant<CameraReading, FinderError> WaitRead() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kWait, [&] { return reads_done_ > 0; }));
    if (!read_)
      return FinderError{FinderFailure::kNothingAnswered, {}, "no read reported"};
    return *read_;
  }
  int ReadsDone() {
    std::lock_guard lock(mutex_);
    return reads_done_;
  }

  std::vector<FoundCamera> Found() {
    std::lock_guard lock(mutex_);
    return found_;
  }

 private:
  static constexpr std::chrono::seconds kWait{30};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FoundCamera> found_;
  std::vector<std::optional<FinderError>> probes_;
  std::optional<std::variant<CameraReading, FinderError>> read_;
  int reads_done_ = 0;
};

// Probes wait 1.5 s for answers, and no camera is known from earlier runs.
inline CameraFinder::Setup QuickSetup() {
  CameraFinder::Setup setup;
  setup.probe_wait = std::chrono::milliseconds(1500);
  setup.known_cameras.clear();
  return setup;
}

}  // namespace orvika::onvif
