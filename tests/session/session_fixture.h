#pragma once
// A session with a recording view instead of a window, and the work it posts
// held in a queue the test runs, as the UI thread's event loop would.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "session/session.h"

namespace orvika::test {

// What the session asked of the window.
class RecordingView : public SessionView {
 public:
  void RepaintNow() override { ++repaints; }
  void ShowVideo(bool shown) override { video_shown = shown; }
  void ShowError(const std::optional<ShownError>& shown) override { error = shown; }
  void CurrentCamChanged() override { ++mark_changes; }
  void DevicesListed(const VideoDevEnum& devices) override { device_count = devices.Count(); }
  void DevicesUnusable(const std::string& why) override { unusable = why; }

  int repaints = 0;
  bool video_shown = false;
  std::optional<ShownError> error;
  int mark_changes = 0;
  std::optional<int32_t> device_count;
  std::optional<std::string> unusable;
};

// Work posted from any thread, run on the test's thread.
class PostedWork {
 public:
  void Post(std::function<void()> work);
  // Runs what is queued now; returns how many ran.
  size_t RunQueued();
  size_t Queued() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class SessionTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Makes the session; the stream looks on its own only this often.
  Session& Make(std::chrono::milliseconds stream_look = std::chrono::milliseconds(40));
  // Adds the cameras to the list (no file) and lists the devices.
  void UseCams(const std::vector<std::string>& urls);
  void ListDevices();
  // Runs posted work until done() holds or the deadline passes.
  bool PumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs posted work for a while, whatever happens.
  void PumpFor(std::chrono::milliseconds span);
  bool Previewing() const;

  RecordingView view_;
  PostedWork posted_;
  std::unique_ptr<Session> session_;
};

}  // namespace orvika::test
