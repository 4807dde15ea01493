#pragma once
// One named thread that runs the latest job given to it: a new job cancels
// the one in progress (through its FetchControl, which sockets and fetches
// watch) and whatever a cancelled job would still report is dropped.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/camera_client.h"

namespace orvika::onvif {

class FinderLane {
 public:
  // A job's way to report: runs what only while the job is still current,
  // under the lane's lock, so that no report follows a replacement.
  class Job {
   public:
    explicit Job(FinderLane& lane) : lane_(lane) {}
    FetchControl& Control() { return control_; }
    template <typename Fn>
    void Report(Fn&& report) {
      std::lock_guard lock(lane_.mutex_);
      if (!control_.aborted.load())
        report();
    }

   private:
    friend class FinderLane;
    FinderLane& lane_;
    FetchControl control_;
  };
  using Body = std::function<void(Job&)>;

  explicit FinderLane(std::string thread_name);
  ~FinderLane();  // cancels the job in progress, joins
  FinderLane(const FinderLane&) = delete;
  FinderLane& operator=(const FinderLane&) = delete;

  void Run(Body body);

 private:
  void Loop();
  void CancelLocked();

  std::mutex mutex_;
  std::condition_variable wake_;
  Body pending_;
  bool has_pending_ = false;
  std::shared_ptr<Job> running_;
  bool stopping_ = false;
  std::thread thread_;  // last: started when all the above exist
};

}  // namespace orvika::onvif
