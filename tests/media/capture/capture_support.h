#pragma once
// Helpers for capture tests: waiting on a condition, reading bitmap pixels and
// recognising the fake devices' colour bars.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "media/capture_graph.h"
#include "media/video_frame.h"

namespace orvika::test {

// Polls condition until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(10));

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

Rgb PixelAt(const Bitmap& bitmap, int x, int y);

// Whether the bitmap shows videotestsrc's "smpte" picture: the seven full
// colour bars (white, yellow, cyan, green, magenta, red, blue) across its top
// two thirds, sampled in the middle of each bar on several rows.
::testing::AssertionResult ShowsColourBars(const Bitmap& bitmap);

// Whether every sampled pixel is close to colour.
::testing::AssertionResult ShowsSolid(const Bitmap& bitmap, Rgb colour);

// Counts the frame callbacks of a graph.
class FrameCounter {
 public:
  CaptureGraph::FrameCallback Callback() {
    return [this] { count_.fetch_add(1); };
  }
  int Count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

}  // namespace orvika::test
