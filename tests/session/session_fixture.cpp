/*
 * Drives a session without an event loop: its posted work waits in a locked queue until the test's
 * thread runs it by pumping. Make comes before the other helpers, which use session_ unchecked.
 */
#include "session_fixture.h"

#include <thread>

#include "fake_video_devices.h"

namespace orvika::test {

void PostedWork::Post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
}

size_t PostedWork::RunQueued() {
  std::deque<std::function<void()>> now;
  {
    std::lock_guard lock(mutex_);
    // Swapped out and run without the lock, so work that posts more doesn't deadlock; the new work
    // waits for the next call.
    now.swap(queue_);
  }
  for (auto& work : now)
    work();
  return now.size();
}

size_t PostedWork::Queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void SessionTest::TearDown() {
  session_.reset();
  posted_.RunQueued();         // what the gone session posted is dropped
  RegisterFakeVideoDevices();  // back to the two default devices
}

Session& SessionTest::Make(std::chrono::milliseconds stream_look) {
  SessionHooks hooks;
  hooks.post = [this](std::function<void()> work) { posted_.Post(std::move(work)); };
  hooks.stream_timing.look = stream_look;
  hooks.stream_timing.repeat = std::chrono::hours(1);
  session_ = std::make_unique<Session>(view_, std::move(hooks));
  return *session_;
}

void SessionTest::UseCams(const std::vector<std::string>& urls) {
  for (const std::string& url : urls)
    session_->AddCam(url, "cam");
}

void SessionTest::ListDevices() {
  session_->StartDeviceScan();
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_TRUE(PumpUntil([&] { return session_->DevicesListed(); }));
}

bool SessionTest::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // done is asked before the clock, so a condition that already holds succeeds whatever the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    if (posted_.RunQueued() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void SessionTest::PumpFor(std::chrono::milliseconds span) {
  // The condition stays false, so the pumping lasts the whole span.
  PumpUntil([] { return false; }, span);
}

bool SessionTest::Previewing() const {
  return view_.video_shown && session_->Capture().LatestFrame() != nullptr;
}

}  // namespace orvika::test
