/*
 * Drives the background poller from request to outcome and checks what each run leaves in the
 * shared picture slot. A test hands the poller a URL, the poller downloads and decodes on its own,
 * and the result arrives through the outcome sink, which the tests wait on. The slot's picture and
 * ready flag are shared with the poller and are read under the slot's lock while it may be
 * running. Further tests cover logging, requests that arrive during a run, and stopping in the
 * middle of a download.
 */
#include "net/snapshot_poller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "core/log.h"
#include "fake_camera.h"
#include "poller_outcomes.h"
#include "stderr_capture.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraReply;
using test::CameraStats;
using test::FakeCamera;
using Kind = RunOutcome::Kind;
using test::Outcomes;

class SnapshotPollerTest : public testing::Test {
 protected:
  // The poller works on the slot and the sink, so both are declared before it. Members are
  // destroyed in reverse order, which ends the poller while the slot, the outcomes and the camera
  // still exist.
  SnapshotPollerTest() : poller_(slot_, outcomes_.Sink()) {}

  // Request returns before the run is finished, so Next has to wait for the outcome. Back-to-back
  // calls rely on the poller accepting a new request as soon as the previous outcome has been
  // handed over. Passing nullopt stands for a tick with no URL and still yields an outcome.
  RunOutcome RunOnce(std::optional<std::string> url) {
    EXPECT_TRUE(poller_.Request(std::move(url)));
    return outcomes_.Next();
  }
  // Copies the shared pointer under the lock. The caller's picture then stays alive and unchanged
  // even if the poller puts a new one into the slot.
  SharedJpeg Picture() {
    std::lock_guard lock(slot_.FImageLock);
    return slot_.FJpeg;
  }
  bool Ready() {
    std::lock_guard lock(slot_.FImageLock);
    return slot_.FImageReady;
  }

  const std::vector<uint8_t> jpeg_ = test::MakeTestJpeg(64, 48);
  // Differs from jpeg_ in size, so width and height tell which picture is in the slot.
  const std::vector<uint8_t> other_jpeg_ = test::MakeTestJpeg(32, 16);
  FakeCamera camera_;
  PictureSlot slot_;
  Outcomes outcomes_;
  SnapshotPoller poller_;
};

TEST_F(SnapshotPollerTest, SuccessPutsTheBytesAsServedIntoTheSlot) {
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg_));
  const RunOutcome o = RunOnce(camera_.Url("/snap.jpg"));
  EXPECT_EQ(o.kind, Kind::Success) << o.error;
  EXPECT_EQ(o.url, camera_.Url("/snap.jpg"));
  EXPECT_TRUE(Ready());
  const SharedJpeg picture = Picture();
  ASSERT_TRUE(picture && picture->Data());
  EXPECT_EQ(*picture->Data(), jpeg_);
  EXPECT_EQ(picture->Width(), 64);
  EXPECT_EQ(picture->Height(), 48);
}

TEST_F(SnapshotPollerTest, NewPictureReplacesAndReleasesTheOld) {
  camera_.QueueReply(CameraReply::Jpeg(jpeg_));
  camera_.QueueReply(CameraReply::Jpeg(other_jpeg_));
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  // The temporary returned by Picture() gives up its share at the end of this statement. From then
  // on the weak pointer shows whether the slot, or anything else, still holds the first picture.
  std::weak_ptr<const JpegImage> first = Picture();
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(*Picture()->Data(), other_jpeg_);
  EXPECT_EQ(Picture()->Width(), 32);
  EXPECT_EQ(camera_.Stats().connections, 1u);
}

TEST_F(SnapshotPollerTest, EveryFailureKindWithItsUrl) {
  camera_.SetReply("/404", CameraReply::Status(404, "Not Found"));
  camera_.SetReply("/302", CameraReply::Redirect(302, "/snap.jpg"));
  camera_.SetReply("/long", [&] {
    CameraReply r = CameraReply::Jpeg(jpeg_);
    // 20000 characters are well over the client's limit of 16384 for a header line.
    r.headers.push_back(test::PaddingHeader(20000));
    return r;
  }());
  camera_.SetReply("/204", CameraReply::NoContent());
  camera_.SetReply("/html", CameraReply::Html());
  camera_.SetReply("/garbage", CameraReply::Jpeg({0xff, 0xd8, 0xff, 0x00, 0x01, 0x02}));
  const std::string https = "https://127.0.0.1:1/snap.jpg";  // nothing listens

  struct Case {
    std::string url;
    Kind kind;
  };
  // The division follows the stage that failed. An empty 204, an HTML page and broken image data
  // all download well and fail in the decoder; the others yield no body to decode.
  const Case cases[] = {
      {camera_.Url("/404"), Kind::DownloadFailed},
      {camera_.Url("/302"), Kind::DownloadFailed},
      {camera_.Url("/long"), Kind::DownloadFailed},
      {https, Kind::DownloadFailed},
      {"http://127.0.0.1:1/snap.jpg", Kind::DownloadFailed},
      {camera_.Url("/204"), Kind::DecodeFailed},
      {camera_.Url("/html"), Kind::DecodeFailed},
      {camera_.Url("/garbage"), Kind::DecodeFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const RunOutcome o = RunOnce(c.url);
    EXPECT_EQ(o.kind, c.kind) << o.error;
    EXPECT_EQ(o.url, c.url);
    EXPECT_FALSE(o.error.empty());
  }
  const RunOutcome none = RunOnce(std::nullopt);
  EXPECT_EQ(none.kind, Kind::NoUrl);
  EXPECT_EQ(none.url, "");
  EXPECT_FALSE(Ready());
  // After nothing but failures the slot holds an empty picture, not a null pointer, so readers can
  // call into it without a check.
  EXPECT_TRUE(Picture()->Empty());
}

TEST_F(SnapshotPollerTest, DecodeFailureClearsReadyButKeepsThePicture) {
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg_));
  camera_.SetReply("/html", CameraReply::Html());
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  const SharedJpeg good = Picture();

  // The failed decode marks the slot as not ready, yet the pointer still refers to the same object
  // as before. The next success sets the flag again.
  ASSERT_EQ(RunOnce(camera_.Url("/html")).kind, Kind::DecodeFailed);
  EXPECT_FALSE(Ready());
  EXPECT_EQ(Picture(), good);

  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  EXPECT_TRUE(Ready());
}

// Unlike a decode failure, a failed download or a missing URL changes neither the flag nor the
// picture.
TEST_F(SnapshotPollerTest, DownloadFailureLeavesTheSlotAlone) {
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg_));
  camera_.SetReply("/404", CameraReply::Status(404, "Not Found"));
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  const SharedJpeg good = Picture();
  ASSERT_EQ(RunOnce(camera_.Url("/404")).kind, Kind::DownloadFailed);
  ASSERT_EQ(RunOnce(std::nullopt).kind, Kind::NoUrl);
  EXPECT_TRUE(Ready());
  EXPECT_EQ(Picture(), good);
}

// Scoped log threshold.
class LogThreshold {
 public:
  explicit LogThreshold(log::Level level) { log::SetThreshold(level); }
  ~LogThreshold() { log::SetThreshold(saved_); }

 private:
  // This initializer runs before the constructor body, so it records the old threshold before the
  // new one is set.
  const log::Level saved_ = log::Threshold();
};

TEST_F(SnapshotPollerTest, AFailingCameraIsLoggedOncePerChangeWithoutItsPassword) {
  const LogThreshold threshold(log::Level::kWarn);
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg_));
  camera_.SetReply("/404", CameraReply::Status(404, "Not Found"));
  const std::string failing = camera_.Url("admin:s3cret", "/404");
  test::StderrCapture capture;
  for (int tick = 0; tick < 3; ++tick)
    ASSERT_EQ(RunOnce(failing).kind, Kind::DownloadFailed);
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);  // info: not written
  ASSERT_EQ(RunOnce(failing).kind, Kind::DownloadFailed);            // failing again
  const std::string line = "orvika[poller] warn (poller): camera " +
                           camera_.Url("admin:***", "/404") + ": HTTP status 404";
  // Five runs give two lines: the first of three equal failures is logged, the next two are not,
  // and the success in between makes the last failure a change again.
  EXPECT_EQ(capture.LinesWith("orvika["), (std::vector<std::string>{line, line}));
  EXPECT_EQ(capture.Text().find("s3cret"), std::string::npos);
}

TEST_F(SnapshotPollerTest, RequestDuringARunIsDropped) {
  CameraReply held = CameraReply::Jpeg(jpeg_);
  held.hold = true;
  camera_.SetReply("/snap.jpg", held);

  ASSERT_TRUE(poller_.Request(camera_.Url("/snap.jpg")));
  // Once the camera holds the request open, the run is certain to be in progress, so the refusals
  // below do not depend on timing.
  ASSERT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.open_requests == 1; }));
  EXPECT_TRUE(poller_.Busy());
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_FALSE(poller_.Request(camera_.Url("/snap.jpg")));
    EXPECT_FALSE(poller_.Request(std::nullopt));
  }
  {
    // The picture stays readable while the download waits.
    std::unique_lock lock(slot_.FImageLock, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
  }
  // The release also covers later replies of this kind: the last run gets the same held reply and
  // completes without a second call.
  camera_.Release();

  EXPECT_EQ(outcomes_.Next().kind, Kind::Success);
  EXPECT_EQ(camera_.Stats().requests, 1u);
  EXPECT_EQ(camera_.Stats().max_open_requests, 1u);
  // The six refused requests left no outcome behind; they are dropped, not queued or reported.
  EXPECT_EQ(outcomes_.Count(), 0u);

  // Idle again: the next tick is taken.
  EXPECT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  EXPECT_EQ(camera_.Stats().requests, 2u);
}

TEST_F(SnapshotPollerTest, StopEndsAStalledDownloadSilently) {
  camera_.SetReply("/stall.jpg", CameraReply::Stall());
  ASSERT_TRUE(poller_.Request(camera_.Url("/stall.jpg")));
  ASSERT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.requests == 1; }));

  // The download's own time-out is 30 s; Stop must not wait for it.
  auto stopped = std::async(std::launch::async, [&] { poller_.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(outcomes_.Count(), 0u);
  EXPECT_FALSE(poller_.Request(camera_.Url("/stall.jpg")));
  EXPECT_FALSE(poller_.Request(std::nullopt));
  EXPECT_TRUE(camera_.WaitUntil([](const CameraStats& s) { return s.open_connections == 0; }));
  EXPECT_EQ(outcomes_.Count(), 0u);
  poller_.Stop();  // a second stop is harmless
}

TEST(SnapshotPollerTeardown, DestructorEndsAStalledDownload) {
  FakeCamera camera;
  camera.SetReply("/stall.jpg", CameraReply::Stall());
  PictureSlot slot;
  Outcomes outcomes;
  {
    SnapshotPoller poller(slot, outcomes.Sink());
    ASSERT_TRUE(poller.Request(camera.Url("/stall.jpg")));
    ASSERT_TRUE(camera.WaitUntil([](const CameraStats& s) { return s.requests == 1; }));
  }
  EXPECT_EQ(outcomes.Count(), 0u);
  // Read without the lock because the poller was destroyed at the end of the block above and
  // nothing else writes to the slot.
  EXPECT_FALSE(slot.FImageReady);
}

// Stopping without a run in progress must return as well, and the poller then refuses requests.
// Its destructor still runs afterwards, on a poller that has already been stopped.
TEST(SnapshotPollerTeardown, StopWhileIdle) {
  PictureSlot slot;
  Outcomes outcomes;
  SnapshotPoller poller(slot, outcomes.Sink());
  poller.Stop();
  EXPECT_FALSE(poller.Request(std::nullopt));
  EXPECT_FALSE(poller.Busy());
  EXPECT_EQ(outcomes.Count(), 0u);
}

}  // namespace
}  // namespace orvika
