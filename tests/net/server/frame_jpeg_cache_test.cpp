// The frame JPEG cache on its own: what a request gets when the cache cannot
// have the thread it makes pictures on.

#include "net/server/frame_jpeg_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "frame_source.h"
#include "media/jpeg_image.h"

namespace orvika::test {
namespace {

// Starts threads as std::thread does, or, while refusing, fails as it does
// when the system has no thread to give.
class ThreadStarter {
 public:
  FrameJpegCache::StartThreadFn Fn() {
    return [this](std::function<void()> body) {
      if (refuse)
        throw std::system_error(Refusal());
      return std::thread(std::move(body));
    };
  }
  static std::error_code Refusal() {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }

  std::atomic<bool> refuse{true};
};

// Every answer the cache gives, in order.
class Answers {
 public:
  FrameJpegCache::Done Collect() {
    return [this](const FrameJpegCache::Result& result) {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(result);
      changed_.notify_all();
    };
  }
  // Waits until count answers have come.
  bool Wait(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return results_.size() >= count; });
  }
  FrameJpegCache::Result At(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_.at(i);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FrameJpegCache::Result> results_;
};

TEST(FrameJpegCacheTest, RequestsAreAnsweredWhenItsThreadCannotStart) {
  FakeCapture capture;
  capture.SetFrame(PatternFrame(32, 24));
  ThreadStarter starter;
  Answers answers;
  FrameJpegCache cache([&](Bitmap& bitmap) { return capture.GrabFrame(bitmap); },
                       [&] { return capture.LatestFrame(); }, starter.Fn());

  // Two requests for the same frame while no thread can be had: each fails
  // with the system's reason instead of waiting for a picture nobody makes.
  for (int i = 0; i < 2; ++i)
    EXPECT_NO_THROW(cache.Get(answers.Collect())) << i;
  ASSERT_TRUE(answers.Wait(2));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(answers.At(i).jpeg) << i;
    EXPECT_EQ(answers.At(i).error, std::system_error(ThreadStarter::Refusal()).what()) << i;
  }

  // Once a thread can be had again, the same frame gets its picture.
  starter.refuse = false;
  cache.Get(answers.Collect());
  ASSERT_TRUE(answers.Wait(3));
  const FrameJpegCache::Result made = answers.At(2);
  EXPECT_EQ(made.error, "");
  ASSERT_TRUE(made.jpeg);
  JpegDecoder decoder;
  const DecodeResult decoded = decoder.Decode(made.jpeg);
  ASSERT_TRUE(decoded.image) << decoded.error;
  EXPECT_EQ(decoded.image->Width(), 32);
  EXPECT_EQ(cache.Produced(), 1u);
}

}  // namespace
}  // namespace orvika::test
