// A camera whose host name never resolves: the run ends at the connect limit
// and closing the poller does not wait for the stuck lookup.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "fake_camera.h"
#include "net/snapshot_poller.h"
#include "poller_outcomes.h"
#include "stalling_resolver.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraReply;
using test::FakeCamera;
using test::Outcomes;
using test::StallingResolver;
using Kind = RunOutcome::Kind;

constexpr char kStalledUrl[] = "http://cam.stall.test/snap.jpg";

TEST(StalledNameResolution, ClosingThePollerDoesNotWaitForTheLookup) {
  struct Close {
    const char* name;
    std::function<void(std::optional<SnapshotPoller>&)> close;
  };
  const Close closes[] = {
      {"Stop", [](std::optional<SnapshotPoller>& p) { p->Stop(); }},
      {"destructor", [](std::optional<SnapshotPoller>& p) { p.reset(); }},
  };
  for (const Close& how : closes) {
    SCOPED_TRACE(how.name);
    PictureSlot slot;
    Outcomes outcomes;
    std::optional<SnapshotPoller> poller(std::in_place, slot, outcomes.Sink());
    // Declared after the poller, so it goes first and frees a close that waits.
    StallingResolver stall;
    ASSERT_TRUE(poller->Request(kStalledUrl));
    ASSERT_TRUE(StallingResolver::WaitForStalled());

    auto closed = std::async(std::launch::async, [&] { how.close(poller); });
    const bool prompt = closed.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "closing waited for the resolver";
    EXPECT_GE(StallingResolver::Stalled(), 1u);
    stall.Release();  // a close that waits for the lookup ends now
    closed.get();
    EXPECT_EQ(outcomes.Count(), 0u);
  }
}

TEST(StalledNameResolution, RunFailsAtTheConnectLimitAndTheNextRunWorks) {
  const std::vector<uint8_t> jpeg = test::MakeTestJpeg(64, 48);
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg));
  PictureSlot slot;
  // The connect limit is 5 s; the lookup would stall for minutes.
  Outcomes outcomes(std::chrono::seconds(15));
  SnapshotPoller poller(slot, outcomes.Sink());
  StallingResolver stall;

  ASSERT_TRUE(poller.Request(kStalledUrl));
  const RunOutcome failed = outcomes.Next();
  EXPECT_EQ(failed.kind, Kind::DownloadFailed) << failed.error;
  EXPECT_EQ(failed.url, kStalledUrl);
  EXPECT_NE(failed.error.find("timed out"), std::string::npos) << failed.error;
  // Ended by the limit, not by the lookup giving up.
  EXPECT_GE(StallingResolver::Stalled(), 1u);

  ASSERT_TRUE(poller.Request(camera.Url("/snap.jpg")));
  const RunOutcome next = outcomes.Next();
  EXPECT_EQ(next.kind, Kind::Success) << next.error;
  std::lock_guard lock(slot.FImageLock);
  EXPECT_TRUE(slot.FImageReady);
}

}  // namespace
}  // namespace orvika
