// Telling a frame from the next: by owner, never by address alone.

#include <gtest/gtest.h>

#include <memory>

#include "media/video_frame.h"

namespace orvika {
namespace {

TEST(FrameIdentity, KnowsTheFrameItSawAndNoOther) {
  const auto first = std::make_shared<const VideoFrame>();
  const auto second = std::make_shared<const VideoFrame>();
  FrameIdentity seen;
  EXPECT_TRUE(seen.Empty());
  EXPECT_FALSE(seen.Is(nullptr));
  seen.Remember(first);
  EXPECT_FALSE(seen.Empty());
  EXPECT_TRUE(seen.Is(first));
  EXPECT_TRUE(seen.Is(SharedVideoFrame(first)));  // another holder of the same frame
  EXPECT_FALSE(seen.Is(second));
  EXPECT_FALSE(seen.Is(nullptr));
  seen.Forget();
  EXPECT_TRUE(seen.Empty());
  EXPECT_FALSE(seen.Is(first));
}

TEST(FrameIdentity, ANewFrameAtAFreedFramesAddressIsNew) {
  // Capture pools hand the same memory out again: the address repeats.
  VideoFrame storage;
  const auto keep_storage = [](const VideoFrame*) {};
  FrameIdentity seen;
  SharedVideoFrame frame(&storage, keep_storage);
  seen.Remember(frame);
  frame.reset();  // released while only its identity is kept
  const SharedVideoFrame next(&storage, keep_storage);
  ASSERT_EQ(next.get(), &storage);
  EXPECT_FALSE(seen.Is(next));
}

}  // namespace
}  // namespace orvika
