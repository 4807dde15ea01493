/*
 * A caller's Run and the worker's Loop meet in one pending slot and the running job, both guarded
 * by mutex_. A job given before the worker has taken the last one replaces it unrun, while a
 * running job is only asked to stop, so its body must watch its control to end early.
 */
#include "net/onvif/finder_lane.h"

#include "core/named_thread.h"

namespace orvika::onvif {

FinderLane::FinderLane(std::string thread_name)
    : thread_(StartThread(std::move(thread_name), [this] { Loop(); })) {}

FinderLane::~FinderLane() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    has_pending_ = false;
    CancelLocked();
  }
  wake_.notify_all();
  thread_.join();
}

void FinderLane::CancelLocked() {
  if (running_) {
    running_->control_.aborted.store(true);
    running_->control_.wake.Signal();
  }
}

void FinderLane::Run(Body body) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(body);
    has_pending_ = true;
    CancelLocked();
  }
  wake_.notify_all();
}

void FinderLane::Loop() {
  for (;;) {
    Body body;
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || has_pending_; });
      if (stopping_)
        return;
      body = std::move(pending_);
      has_pending_ = false;
      job = std::make_shared<Job>(*this);
      running_ = job;
    }
    // Called without the lock, so that Run and Report can take it meanwhile.
    body(*job);
    std::lock_guard lock(mutex_);
    if (running_ == job)
      running_.reset();
  }
}

}  // namespace orvika::onvif
