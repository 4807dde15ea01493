// Cameras that misbehave on purpose: the poller keeps to one run, holds
// bounded memory, fails the run and takes the next one as if nothing happened.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "fake_camera.h"
#include "net/snapshot_poller.h"
#include "poller_outcomes.h"
#include "resident_memory.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraReply;
using test::CameraStats;
using test::FakeCamera;
using Kind = RunOutcome::Kind;
using test::kMaxGrowthKb;
using test::Outcomes;
using test::ResidentKb;

constexpr auto kDeadline = std::chrono::seconds(60);
// Samples the resident size on its own thread, so a short peak is seen even
// when the memory is given back before the run ends.
class RssPeak {
 public:
  RssPeak() : base_(ResidentKb()), peak_(base_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const long now = ResidentKb();
        long seen = peak_;
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~RssPeak() {
    stop_ = true;
    thread_.join();
  }
  long GrowthKb() const { return peak_ - base_; }

 private:
  const long base_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HostileCameraTest : public testing::Test {
 protected:
  HostileCameraTest() : outcomes_(kDeadline), poller_(slot_, outcomes_.Sink()) {}

  const std::vector<uint8_t> jpeg_ = test::MakeTestJpeg(64, 48);
  FakeCamera camera_;
  PictureSlot slot_;
  Outcomes outcomes_;
  SnapshotPoller poller_;
};

TEST_F(HostileCameraTest, TricklingCameraHoldsTheOnlyRunUntilStop) {
  CameraReply slow = CameraReply::Jpeg(jpeg_);
  slow.bytes_per_second = 1;
  camera_.SetReply("/snap.jpg", slow);
  const std::string url = camera_.Url("/snap.jpg");

  ASSERT_TRUE(poller_.Request(url));
  ASSERT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.requests == 1; }));
  // Let a few body bytes through, so the transfer is really under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (int tick = 0; tick < 5; ++tick) {
    EXPECT_TRUE(poller_.Busy());
    EXPECT_FALSE(poller_.Request(url));
  }
  EXPECT_EQ(camera_.Stats().connections, 1u);
  EXPECT_EQ(camera_.Stats().requests, 1u);

  auto stopped = std::async(std::launch::async, [&] { poller_.Stop(); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.open_connections == 0; }));
  EXPECT_EQ(outcomes_.Count(), 0u);
  EXPECT_EQ(camera_.Stats().connections, 1u);
  std::lock_guard lock(slot_.FImageLock);
  EXPECT_FALSE(slot_.FImageReady);
}

struct HostileReply {
  const char* name;
  CameraReply (*make)(const std::vector<uint8_t>& jpeg);
};

const HostileReply kHostileReplies[] = {
    // Sent as fast as loopback takes it, so the size cap ends it, not the clock.
    {"EndlessBody", [](const std::vector<uint8_t>&) { return CameraReply::Endless(); }},
    {"DeclaredLengthOverTheCap",
     [](const std::vector<uint8_t>& jpeg) {
       std::vector<uint8_t> big(33u * 1024 * 1024, 0);
       std::copy(jpeg.begin(), jpeg.end(), big.begin());
       return CameraReply::Jpeg(std::move(big));
     }},
    {"HeaderLineOf100KB",
     [](const std::vector<uint8_t>& jpeg) {
       CameraReply r = CameraReply::Jpeg(jpeg);
       r.headers.push_back(test::PaddingHeader(100 * 1024));
       return r;
     }},
    {"StatusLineOf100KB",
     [](const std::vector<uint8_t>& jpeg) {
       CameraReply r = CameraReply::Jpeg(jpeg);
       r.reason = std::string(100 * 1024, 'K');
       return r;
     }},
};

class HostileReplyTest : public HostileCameraTest,
                         public testing::WithParamInterface<HostileReply> {};

TEST_P(HostileReplyTest, FailsTheRunWithinBoundedMemoryAndTheNextRunWorks) {
  camera_.QueueReply(GetParam().make(jpeg_));
  camera_.QueueReply(CameraReply::Jpeg(jpeg_));
  const std::string url = camera_.Url("/snap.jpg");
  {
    RssPeak peak;
    ASSERT_TRUE(poller_.Request(url));
    const RunOutcome o = outcomes_.Next();
    EXPECT_EQ(o.kind, Kind::DownloadFailed) << o.error;
    EXPECT_EQ(o.url, url);
    EXPECT_FALSE(o.error.empty());
    EXPECT_LT(peak.GrowthKb(), kMaxGrowthKb);
  }
  {
    std::lock_guard lock(slot_.FImageLock);
    EXPECT_FALSE(slot_.FImageReady);
  }

  ASSERT_TRUE(poller_.Request(url));
  const RunOutcome next = outcomes_.Next();
  EXPECT_EQ(next.kind, Kind::Success) << next.error;
  std::lock_guard lock(slot_.FImageLock);
  EXPECT_TRUE(slot_.FImageReady);
  ASSERT_TRUE(slot_.FJpeg && slot_.FJpeg->Data());
  EXPECT_EQ(*slot_.FJpeg->Data(), jpeg_);
}

INSTANTIATE_TEST_SUITE_P(Replies, HostileReplyTest, testing::ValuesIn(kHostileReplies),
                         [](const testing::TestParamInfo<HostileReply>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvika
