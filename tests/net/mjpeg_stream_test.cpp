// MJPEG cameras through the real poller, client and libcurl against the fake
// camera's multipart/x-mixed-replace replies.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "fake_camera.h"
#include "net/snapshot_poller.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraReply;
using test::CameraStats;
using test::FakeCamera;
using Kind = RunOutcome::Kind;
using Bytes = std::vector<uint8_t>;
// Only a failing test waits this long; the waits below return as soon as their condition holds.
constexpr auto kDeadline = std::chrono::seconds(20);

// Each delivered outcome, and for a success the bytes the slot held then.
class Delivered {
 public:
  explicit Delivered(PictureSlot& slot) : slot_(slot) {}

  SnapshotPoller::Done Sink() {
    return [this](const RunOutcome& o) {
      // The slot's lock is released before mutex_ is taken. The test with the slow consumer takes
      // them the other way round, FImageLock inside a WaitFor() that holds mutex_, so holding both
      // here could deadlock.
      Bytes shown;
      if (o.kind == Kind::Success) {
        std::lock_guard lock(slot_.FImageLock);
        if (slot_.FJpeg && slot_.FJpeg->Data())
          shown = *slot_.FJpeg->Data();
      }
      {
        // Both lists grow under one lock, so pictures_[i] belongs to outcomes_[i]. A failure adds
        // an empty picture to keep them in step.
        std::lock_guard lock(mutex_);
        outcomes_.push_back(o);
        pictures_.push_back(std::move(shown));
      }
      changed_.notify_all();
      // The sleep comes after the notify and outside the lock, so a waiting test sees the outcome
      // at once while the caller of the sink is held up.
      if (delay_.count() > 0)
        std::this_thread::sleep_for(delay_);  // a slow consumer
    };
  }
  // delay_ has no lock of its own: set it before the first request.
  void SetDelay(std::chrono::milliseconds delay) { delay_ = delay; }

  // ready runs with mutex_ held, so it must look at the list it is given; calling Outcomes() or
  // Pictures() from it would lock mutex_ twice. The result is false when the time runs out with
  // ready still false.
  bool WaitFor(const std::function<bool(const std::vector<RunOutcome>&)>& ready,
               std::chrono::seconds timeout = kDeadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(outcomes_); });
  }
  bool WaitForPicture(const Bytes& picture) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] {
      return std::find(pictures_.begin(), pictures_.end(), picture) != pictures_.end();
    });
  }
  bool WaitForSuccesses(size_t n) {
    return WaitFor([n](const auto& all) { return Successes(all) >= n; });
  }
  // The first outcome after the first `after` that is not a success.
  bool WaitForFailure(RunOutcome* failure, size_t after = 0) {
    // On a timeout *failure stays as the caller made it and the result is false.
    bool found = false;
    WaitFor([&](const auto& all) {
      for (size_t i = after; i < all.size(); ++i) {
        if (all[i].kind != Kind::Success) {
          *failure = all[i];
          found = true;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  static size_t Successes(const std::vector<RunOutcome>& all) {
    return static_cast<size_t>(std::count_if(
        all.begin(), all.end(), [](const RunOutcome& o) { return o.kind == Kind::Success; }));
  }
  std::vector<RunOutcome> Outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  std::vector<Bytes> Pictures() {
    std::lock_guard lock(mutex_);
    return pictures_;
  }

 private:
  PictureSlot& slot_;
  std::chrono::milliseconds delay_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RunOutcome> outcomes_;
  std::vector<Bytes> pictures_;
};

// Distinct small JPEGs, so each part can be told apart by its bytes.
std::vector<Bytes> Parts(size_t n) {
  std::vector<Bytes> parts;
  // The size tells the parts apart: the width runs from 16 to 65, then the height goes up by one.
  // Part 0 is 16x16, part 49 is 65x16, part 50 is 16x17 and part 199 is 65x19.
  for (size_t i = 0; i < n; ++i)
    parts.push_back(
        test::MakeTestJpeg(16 + static_cast<int>(i % 50), 16 + static_cast<int>(i / 50)));
  return parts;
}

// count is how many parts are sent, apart from how many different ones there are. Tests that need
// a stream still running when they act on it pass 0.
CameraReply::Stream Stream(std::vector<Bytes> parts, size_t count,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(30)) {
  CameraReply::Stream s;
  s.parts = std::move(parts);
  s.count = count;
  s.interval = interval;
  return s;
}

SnapshotClient::Limits ShortStall() {
  SnapshotClient::Limits limits;
  // Short enough for a quick test, yet far above the 30 ms that Stream() leaves between parts, so
  // that an ordinary pause is not taken for a stall.
  limits.stream_stall = std::chrono::milliseconds(700);
  return limits;
}

// The member order matters: poller_ is given slot_ and a sink that points into delivered_, so it
// is declared last, built after them and destroyed before them. Derived fixtures change only the
// limits.
class MjpegStreamTest : public testing::Test {
 protected:
  explicit MjpegStreamTest(const SnapshotClient::Limits& limits = SnapshotClient::Limits{})
      : delivered_(slot_), poller_(slot_, delivered_.Sink(), SnapshotClient::Trust{}, limits) {}

  bool Ready() {
    std::lock_guard lock(slot_.FImageLock);
    return slot_.FImageReady;
  }

  FakeCamera camera_;
  PictureSlot slot_;
  Delivered delivered_;
  SnapshotPoller poller_;
};

// One way of writing the boundary. By the multipart standard the delimiter is two dashes and then
// the parameter's value, but some forms here have the dashes in the value already and use it as it
// stands. So param and delimiter are given separately instead of one being made from the other.
struct BoundaryForm {
  const char* name;
  const char* param;      // as the Content-Type writes it
  const char* delimiter;  // the line before each part
  bool part_length;
};

class BoundaryFormTest : public MjpegStreamTest,
                         public testing::WithParamInterface<BoundaryForm> {};

// Every part is shown with its bytes exactly as the camera sent them. A part
// without a length ends where the next one starts, so the camera sends one
// part more than the test waits for.
TEST_P(BoundaryFormTest, EachPartIsShownWithItsBytesUnchanged) {
  const BoundaryForm& form = GetParam();
  const std::vector<Bytes> parts = Parts(5);
  // The pause gives the poller time to show a part before the next one comes. The check below
  // still allows for a skipped part.
  CameraReply::Stream s = Stream(parts, parts.size(), std::chrono::milliseconds(150));
  s.boundary_param = form.param;
  s.delimiter = form.delimiter;
  s.part_length = form.part_length;
  camera_.SetReply("/video.mjpg", CameraReply::Mjpeg(s));

  ASSERT_TRUE(poller_.Request(camera_.Url("/video.mjpg")));
  ASSERT_TRUE(delivered_.WaitForPicture(parts[3])) << "the fourth part never showed";
  EXPECT_TRUE(Ready());
  const std::vector<RunOutcome> outcomes = delivered_.Outcomes();
  const std::vector<Bytes> shown = delivered_.Pictures();
  ASSERT_FALSE(outcomes.empty());
  size_t next = 0;  // shown in the camera's order, each exactly one part
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i].kind, Kind::Success) << outcomes[i].error;
    EXPECT_EQ(outcomes[i].url, camera_.Url("/video.mjpg"));
    // The search starts behind the last match, so a part shown twice or out of order is not found,
    // while a gap is allowed. After parts[0] next is 1; if parts[2] follows, next becomes 3 and
    // parts[1] would now fail.
    const auto it =
        std::find(parts.begin() + static_cast<std::ptrdiff_t>(next), parts.end(), shown[i]);
    ASSERT_NE(it, parts.end()) << "picture " << i << " is no part, or out of order";
    next = static_cast<size_t>(it - parts.begin()) + 1;
  }
}

// The names become part of the test names, where gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, BoundaryFormTest,
    testing::Values(BoundaryForm{"Plain", "frame", "--frame", true},
                    BoundaryForm{"PlainNoLength", "frame", "--frame", false},
                    BoundaryForm{"Quoted", "\"frame\"", "--frame", true},
                    BoundaryForm{"QuotedNoLength", "\"frame\"", "--frame", false},
                    BoundaryForm{"DashesInParam", "--myboundary", "--myboundary", true},
                    BoundaryForm{"DashesInParamNoLength", "--myboundary", "--myboundary", false},
                    BoundaryForm{"DashesTwiceNoLength", "--myboundary", "----myboundary", false},
                    BoundaryForm{"QuotedDashesNoLength", "\"--ip-cam\"", "--ip-cam", false}),
    [](const testing::TestParamInfo<BoundaryForm>& info) { return info.param.name; });

// A consumer slower than the camera sees the newest part; the ones in between
// are skipped, not queued behind it.
TEST_F(MjpegStreamTest, PartsArrivingDuringADecodeAreDroppedNotQueued) {
  const std::vector<Bytes> parts = Parts(200);
  CameraReply::Stream s = Stream(parts, parts.size(), std::chrono::milliseconds(0));
  camera_.SetReply("/fast.mjpg", CameraReply::Mjpeg(s));
  // Showing all 200 parts at this pace would take at least six seconds, which still fits into
  // kDeadline. So the wait below would pass with a queue too; it is the counters that prove parts
  // were skipped.
  delivered_.SetDelay(std::chrono::milliseconds(30));

  ASSERT_TRUE(poller_.Request(camera_.Url("/fast.mjpg")));
  ASSERT_TRUE(delivered_.WaitFor([&](const auto&) {
    std::lock_guard lock(slot_.FImageLock);
    return slot_.FJpeg && slot_.FJpeg->Data() && *slot_.FJpeg->Data() == parts.back();
  })) << "the newest part never showed";
  const SnapshotPoller::StreamCounters counters = poller_.Counters();
  EXPECT_EQ(counters.received, parts.size());
  EXPECT_LT(counters.decoded, parts.size());
  // Each part received is counted once, as decoded or as dropped: with 200 received and 8 decoded,
  // 192 have to be dropped.
  EXPECT_EQ(counters.decoded + counters.dropped, counters.received);
  EXPECT_EQ(delivered_.Successes(delivered_.Outcomes()), counters.decoded);
}

// Waits until ready() holds, looking every few milliseconds.
bool PollUntil(const std::function<bool()>& ready) {
  // For conditions that nothing signals, such as the poller's counters. ready() is called with no
  // lock held, so it may take locks itself, and it is asked at least once.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A paced consumer (a window) that has not taken the outcome waiting for it
// while a stream's parts pour in: it is not woken again, no part is decoded
// meanwhile, and once it takes that outcome the newest part received is
// decoded, and only that one.
TEST(PacedStreamTest, WhileAnOutcomeWaitsNoPartIsDecodedAndTheNewestComesNext) {
  FakeCamera camera;
  const std::vector<Bytes> parts = Parts(300);
  camera.SetReply("/fast.mjpg",
                  CameraReply::Mjpeg(Stream(parts, parts.size(), std::chrono::milliseconds(0))));
  PictureSlot slot;
  // Atomic, so that the callback may run on another thread than the test's.
  std::atomic<int> wakes{0};
  SnapshotPoller::Paced paced;
  paced.waiting = [&] { ++wakes; };
  SnapshotPoller poller(slot, paced);

  // A run with no camera fails at once; its outcome waits, not taken.
  ASSERT_TRUE(poller.Request(std::nullopt));
  // Waiting for the poller to be idle as well keeps the first run from overlapping the stream's
  // request.
  ASSERT_TRUE(PollUntil([&] { return wakes == 1 && !poller.Busy(); }));
  ASSERT_TRUE(poller.Request(camera.Url("/fast.mjpg")));
  ASSERT_TRUE(PollUntil([&] { return poller.Counters().received == parts.size(); }))
      << "received " << poller.Counters().received;
  SnapshotPoller::StreamCounters counters = poller.Counters();
  // With the outcome not taken, each new part pushes out the one held before it. Of 300 parts 299
  // are dropped and the last is still held, neither decoded nor dropped.
  EXPECT_EQ(counters.decoded, 0u);
  EXPECT_EQ(counters.dropped, parts.size() - 1);
  EXPECT_EQ(wakes.load(), 1);

  // This hands over the first run's NoUrl, not a picture. Taking it is what lets the held part be
  // decoded, and that brings the second wake.
  std::optional<RunOutcome> outcome = poller.TakeOutcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::NoUrl);
  ASSERT_TRUE(PollUntil([&] { return wakes == 2; }));
  EXPECT_EQ(poller.Counters().decoded, 1u);
  {
    std::lock_guard lock(slot.FImageLock);
    ASSERT_TRUE(slot.FJpeg && slot.FJpeg->Data());
    EXPECT_TRUE(*slot.FJpeg->Data() == parts.back()) << "not the newest part";
  }
  outcome = poller.TakeOutcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::Success);
  EXPECT_EQ(outcome->url, camera.Url("/fast.mjpg"));
}

// Every outcome reaches a paced consumer newest-wins: a run's end replaces a
// picture not taken yet.
TEST(PacedStreamTest, TheEndOfAStreamReplacesAPictureNotTakenYet) {
  FakeCamera camera;
  // Far apart enough for the first part to be decoded before the end.
  CameraReply::Stream s = Stream(Parts(5), 5, std::chrono::milliseconds(100));
  s.close_after = true;
  camera.SetReply("/short.mjpg", CameraReply::Mjpeg(s));
  PictureSlot slot;
  std::atomic<int> wakes{0};
  SnapshotPoller::Paced paced;
  paced.waiting = [&] { ++wakes; };
  SnapshotPoller poller(slot, paced);
  ASSERT_TRUE(poller.Request(camera.Url("/short.mjpg")));
  ASSERT_TRUE(PollUntil([&] { return !poller.Busy(); }));
  // The first part's outcome is not taken, so the other four are not decoded. The end of the
  // stream then replaces that outcome without a second wake, as the consumer has already been told
  // that something waits.
  EXPECT_EQ(poller.Counters().decoded, 1u);
  EXPECT_EQ(wakes.load(), 1);
  const std::optional<RunOutcome> outcome = poller.TakeOutcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, Kind::DownloadFailed);
  // One outcome is held, not a list: the picture that was replaced does not turn up afterwards.
  EXPECT_FALSE(poller.TakeOutcome());
}

// Longer than the whole-download limit of a snapshot, and still going.
TEST(MjpegStreamLimitsTest, AHealthyStreamOutlivesTheDownloadLimit) {
  FakeCamera camera;
  camera.SetReply("/v.mjpg",
                  CameraReply::Mjpeg(Stream(Parts(3), 0, std::chrono::milliseconds(50))));
  PictureSlot slot;
  Delivered delivered(slot);
  SnapshotClient::Limits limits;
  // Six parts' worth of time at 50 ms each. The test watches the stream for over two seconds, more
  // than six times this limit.
  limits.total_timeout = std::chrono::milliseconds(300);
  SnapshotPoller poller(slot, delivered.Sink(), SnapshotClient::Trust{}, limits);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(poller.Request(camera.Url("/v.mjpg")));
  ASSERT_TRUE(delivered.WaitFor([&](const auto& all) {
    // A failure ends the wait too, so that the check below reports its error at once instead of
    // after the deadline.
    return !all.empty() && (all.back().kind != Kind::Success ||
                            std::chrono::steady_clock::now() - start > std::chrono::seconds(2));
  }));
  const std::vector<RunOutcome> outcomes = delivered.Outcomes();
  EXPECT_EQ(outcomes.back().kind, Kind::Success) << outcomes.back().error;
  // A single connection shows that the stream itself went on and was not cut and quietly opened
  // again.
  EXPECT_EQ(camera.Stats().connections, 1u);
}

// What follows the last part: Stall leaves the connection open with nothing more sent, Drop closes
// it.
enum class Ending { Stall, Drop };

class StreamEndTest : public MjpegStreamTest, public testing::WithParamInterface<Ending> {
 protected:
  StreamEndTest() : MjpegStreamTest(ShortStall()) {}
};

// The failure reaches the UI with the URL; while the stream lived a tick
// started nothing; the next request reconnects.
TEST_P(StreamEndTest, EndIsAFailureAndTheNextRequestReconnects) {
  const std::vector<Bytes> parts = Parts(2);
  CameraReply::Stream first = Stream(parts, 2);
  first.close_after = GetParam() == Ending::Drop;
  // The queued reply serves the first request and ends after two parts. The reply set for the path
  // runs on, and it is what the reconnect gets.
  camera_.QueueReply(CameraReply::Mjpeg(first));
  camera_.SetReply("/v.mjpg", CameraReply::Mjpeg(Stream(parts, 0)));
  const std::string url = camera_.Url("/v.mjpg");

  ASSERT_TRUE(poller_.Request(url));
  ASSERT_TRUE(delivered_.WaitForSuccesses(1));
  EXPECT_FALSE(poller_.Request(url)) << "a tick during the stream started a request";
  RunOutcome failure;
  ASSERT_TRUE(delivered_.WaitForFailure(&failure));
  EXPECT_EQ(failure.kind, Kind::DownloadFailed);
  EXPECT_EQ(failure.url, url);
  const char* reason = GetParam() == Ending::Stall ? "no picture" : "ended the stream";
  EXPECT_NE(failure.error.find(reason), std::string::npos) << failure.error;
  // Still one request after the failure: the poller does not reconnect by itself, it waits to be
  // asked.
  EXPECT_EQ(camera_.Stats().requests, 1u);

  // Taken after the failure was delivered and before the new request, so all[before] is the first
  // outcome of the second run.
  const size_t before = delivered_.Outcomes().size();
  ASSERT_TRUE(poller_.Request(url));
  ASSERT_TRUE(delivered_.WaitFor([before](const auto& all) {
    return all.size() > before && all[before].kind == Kind::Success;
  })) << "no picture after reconnecting";
  EXPECT_EQ(camera_.Stats().requests, 2u);
}

INSTANTIATE_TEST_SUITE_P(Endings, StreamEndTest, testing::Values(Ending::Stall, Ending::Drop),
                         [](const testing::TestParamInfo<Ending>& info) {
                           return info.param == Ending::Stall ? "Stall" : "Drop";
                         });

class PartOverCapTest : public MjpegStreamTest, public testing::WithParamInterface<bool> {
 protected:
  // Static because the constructor calls it for the base class's argument, before the base is
  // built.
  static SnapshotClient::Limits SmallCap() {
    SnapshotClient::Limits limits;
    limits.max_body = 64 * 1024;
    return limits;
  }
  PartOverCapTest() : MjpegStreamTest(SmallCap()) {}
};

TEST_P(PartOverCapTest, APartOverTheCapFailsTheRun) {
  Bytes big = test::MakeTestJpeg(16, 16);
  // A real JPEG padded to 100 KiB, over the 64 KiB cap, behind a small part that fits.
  big.resize(100 * 1024, 0x55);
  CameraReply::Stream s = Stream({test::MakeTestJpeg(16, 16), big}, 0);
  // With a length the size is known from the part's header; without one it shows only as the bytes
  // come in. Both have to end in the same error.
  s.part_length = GetParam();
  camera_.SetReply("/v.mjpg", CameraReply::Mjpeg(s));
  ASSERT_TRUE(poller_.Request(camera_.Url("/v.mjpg")));
  RunOutcome failure;
  ASSERT_TRUE(delivered_.WaitForFailure(&failure));
  EXPECT_EQ(failure.kind, Kind::DownloadFailed);
  EXPECT_NE(failure.error.find("larger than"), std::string::npos) << failure.error;
}

INSTANTIATE_TEST_SUITE_P(Framing, PartOverCapTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithLength" : "WithoutLength";
                         });

TEST_F(MjpegStreamTest, APartThatIsNoJpegFailsLikeASnapshot) {
  const std::string html = "<html>camera busy</html>";
  camera_.SetReply(
      "/v.mjpg",
      CameraReply::Mjpeg(Stream({test::MakeTestJpeg(16, 16), Bytes(html.begin(), html.end())}, 0)));
  ASSERT_TRUE(poller_.Request(camera_.Url("/v.mjpg")));
  RunOutcome failure;
  ASSERT_TRUE(delivered_.WaitForFailure(&failure));
  EXPECT_EQ(failure.kind, Kind::DecodeFailed);
  EXPECT_EQ(failure.url, camera_.Url("/v.mjpg"));
  // The good first part may have been shown before the bad one came; the slot must not count as
  // ready any more.
  EXPECT_FALSE(Ready());
  // The camera notices the close a little later than the poller gives up, so this waits for the
  // count instead of reading it once.
  EXPECT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.open_connections == 0; }))
      << "the failed stream was kept open";
}

TEST_F(MjpegStreamTest, StopDuringAStreamReturnsPromptly) {
  camera_.SetReply("/v.mjpg", CameraReply::Mjpeg(Stream(Parts(2), 0)));
  ASSERT_TRUE(poller_.Request(camera_.Url("/v.mjpg")));
  ASSERT_TRUE(delivered_.WaitForSuccesses(1));
  // The clock starts once a picture has come, so connecting is not counted and the stop surely
  // meets a running stream.
  const auto start = std::chrono::steady_clock::now();
  poller_.Stop();
  // The bound is about a second; the margin is for a loaded machine. A stop
  // that waited for the stream to stall would take ten.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.open_connections == 0; }));
}

TEST_F(MjpegStreamTest, ARequestForAnotherCameraEndsTheStream) {
  FakeCamera other;
  const Bytes snapshot = test::MakeTestJpeg(40, 30);
  other.SetReply("/snap.jpg", CameraReply::Jpeg(snapshot));
  camera_.SetReply("/v.mjpg", CameraReply::Mjpeg(Stream(Parts(2), 0)));

  ASSERT_TRUE(poller_.Request(camera_.Url("/v.mjpg")));
  ASSERT_TRUE(delivered_.WaitForSuccesses(1));
  // A request for the same URL is turned down while its stream runs, as StreamEndTest checks;
  // another URL has to be accepted and take its place.
  EXPECT_TRUE(poller_.Request(other.Url("/snap.jpg")));
  ASSERT_TRUE(delivered_.WaitFor(
      [&](const auto& all) { return !all.empty() && all.back().url == other.Url("/snap.jpg"); }));
  EXPECT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.open_connections == 0; }))
      << "the stream of the previous camera still runs";
  // Leaving the old stream is no error, so it must not add a failure to the list.
  for (const RunOutcome& o : delivered_.Outcomes())
    EXPECT_EQ(o.kind, Kind::Success) << o.url << ": " << o.error;
  // The snapshot is 40x30 and the stream's parts are 16x16 and 17x16, so equal bytes can only mean
  // the new camera's picture.
  EXPECT_EQ(delivered_.Pictures().back(), snapshot);
}

// What the UI does when another camera or a device was chosen: the stream
// ends without an error shown, and the next request runs.
TEST_F(MjpegStreamTest, EndStreamEndsItQuietlyAndFreesThePoller) {
  camera_.SetReply("/v.mjpg", CameraReply::Mjpeg(Stream(Parts(2), 0)));
  ASSERT_TRUE(poller_.Request(camera_.Url("/v.mjpg")));
  ASSERT_TRUE(delivered_.WaitForSuccesses(1));
  poller_.EndStream();
  EXPECT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.open_connections == 0; }))
      << "the stream still runs";
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // The poller may still be busy for a moment after the camera saw the connection close, so
  // idleness is waited for separately.
  while (poller_.Busy() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(poller_.Busy());
  for (const RunOutcome& o : delivered_.Outcomes())
    EXPECT_EQ(o.kind, Kind::Success) << o.error;
  // The outcomes so far were just checked to be successes, so their number is also the number of
  // successes. One more has to come from the new request.
  const size_t before = delivered_.Outcomes().size();
  ASSERT_TRUE(poller_.Request(camera_.Url("/v.mjpg")));
  EXPECT_TRUE(delivered_.WaitForSuccesses(before + 1));
}

}  // namespace
}  // namespace orvika
