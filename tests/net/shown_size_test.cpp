// Pictures decoded for the size they are shown at, and decoded again from the
// held bytes, at once, when the window grows.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fake_camera.h"
#include "net/snapshot_poller.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraReply;
using test::FakeCamera;
using Kind = RunOutcome::Kind;

bool PollUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A window's poller: outcomes newest-wins, with every notice counted.
class ShownSizeTest : public testing::Test {
 protected:
  ShownSizeTest() : poller_(slot_, Paced()) {}

  SnapshotPoller::Paced Paced() {
    SnapshotPoller::Paced paced;
    paced.waiting = [this] { ++waiting_; };
    paced.picture_changed = [this] { ++picture_changed_; };
    paced.redecoded = [this] { ++redecoded_; };
    return paced;
  }
  // Runs url to its end and takes its outcome.
  RunOutcome RunOnce(const std::string& url) {
    const int before = waiting_;
    EXPECT_TRUE(poller_.Request(url));
    EXPECT_TRUE(PollUntil([&] { return waiting_ > before && !poller_.Busy(); }));
    return poller_.TakeOutcome().value_or(RunOutcome{});
  }
  SharedJpeg Picture() {
    std::lock_guard lock(slot_.FImageLock);
    return slot_.FJpeg;
  }
  bool Ready() {
    std::lock_guard lock(slot_.FImageLock);
    return slot_.FImageReady;
  }

  const std::vector<uint8_t> jpeg_ = test::MakePhotoJpeg(640, 480);
  FakeCamera camera_;
  PictureSlot slot_;
  std::atomic<int> waiting_{0};
  std::atomic<int> picture_changed_{0};
  std::atomic<int> redecoded_{0};
  SnapshotPoller poller_;
};

TEST_F(ShownSizeTest, UntilASizeIsKnownPicturesDecodeWhole) {
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg_));
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  EXPECT_EQ(Picture()->Reduction(), 1);
}

// A snapshot and an MJPEG camera's parts alike.
TEST_F(ShownSizeTest, PicturesDecodeAtTheLargestReductionThatCoversTheWindow) {
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg_));
  CameraReply::Stream stream;
  stream.parts = {jpeg_};
  stream.count = 1;  // then the stream stays open, sending nothing
  camera_.SetReply("/video.mjpg", CameraReply::Mjpeg(stream));

  poller_.SetShownSize({150, 110});
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  SharedJpeg picture = Picture();
  EXPECT_EQ(picture->Reduction(), 4);
  EXPECT_EQ(picture->PixelWidth(), 160);
  EXPECT_EQ(picture->Width(), 640);  // what the Scale commands measure
  EXPECT_EQ(*picture->Data(), jpeg_);

  poller_.SetShownSize({60, 40});  // smaller: kept until the next picture
  EXPECT_EQ(Picture(), picture);
  ASSERT_TRUE(poller_.Request(camera_.Url("/video.mjpg")));
  ASSERT_TRUE(PollUntil([&] { return poller_.Counters().decoded == 1; }));
  EXPECT_EQ(Picture()->Reduction(), 8);
  poller_.EndStream();
  EXPECT_EQ(redecoded_.load(), 0);
}

// The camera hangs on the next fetch: the larger picture still comes at once,
// from the bytes already held, and the server hears of no new picture.
TEST_F(ShownSizeTest, AWindowThatGrowsDecodesTheHeldBytesAgainWithoutAFetch) {
  camera_.QueueReply(CameraReply::Jpeg(jpeg_));
  camera_.QueueReply(CameraReply::Stall());
  poller_.SetShownSize({150, 110});
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  const SharedJpeg small = Picture();
  ASSERT_EQ(small->Reduction(), 4);
  ASSERT_TRUE(poller_.Request(camera_.Url("/snap.jpg")));
  ASSERT_TRUE(camera_.WaitUntil([](const test::CameraStats& s) { return s.requests == 2; }));
  const int changes = picture_changed_;

  poller_.SetShownSize({400, 300});
  ASSERT_TRUE(PollUntil([&] { return redecoded_ == 1; }, std::chrono::seconds(5)));
  const SharedJpeg large = Picture();
  EXPECT_EQ(large->Reduction(), 1);
  EXPECT_EQ(large->Data(), small->Data());  // the very bytes held, not a copy
  EXPECT_TRUE(Ready());
  EXPECT_TRUE(poller_.Busy());  // the fetch still hangs
  EXPECT_EQ(camera_.Stats().requests, 2u);
  EXPECT_EQ(picture_changed_.load(), changes);

  // Covered already: nothing more to decode.
  poller_.SetShownSize({640, 480});
  poller_.SetShownSize({300, 200});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(redecoded_.load(), 1);
  EXPECT_EQ(Picture(), large);
}

// A body that failed to decode hides the picture: growing the window does
// not bring the last good one back.
TEST_F(ShownSizeTest, AHiddenPictureIsNotDecodedAgain) {
  camera_.QueueReply(CameraReply::Jpeg(jpeg_));
  camera_.QueueReply(CameraReply::Html());
  poller_.SetShownSize({150, 110});
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::Success);
  ASSERT_EQ(RunOnce(camera_.Url("/snap.jpg")).kind, Kind::DecodeFailed);
  poller_.SetShownSize({640, 480});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(redecoded_.load(), 0);
  EXPECT_FALSE(Ready());
  EXPECT_EQ(Picture()->Reduction(), 4);
}

}  // namespace
}  // namespace orvika
