/*
 * Polls for asynchronous capture results and judges bitmaps by sampling a few pixels instead of
 * comparing whole images. Both picture checks first verify the bitmap's size against its storage,
 * because the pixel reader does no bounds checking of its own. Sampled colours are then compared
 * channel by channel within a shared tolerance, and a mismatch is reported with its position and
 * both colours.
 */
#include "capture_support.h"

#include <cstdlib>
#include <thread>

namespace orvika::test {

namespace {

// The conversions to and from YUV move a channel by a few steps.
constexpr int kTolerance = 12;

bool Near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance &&
         std::abs(a.b - b.b) <= kTolerance;
}

std::string Describe(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

::testing::AssertionResult CheckSize(const Bitmap& bitmap) {
  const size_t expected = static_cast<size_t>(bitmap.width) * bitmap.height * 3;
  // The positive checks matter for an empty bitmap: 0x0 with no bytes would otherwise match the
  // expected size of 0.
  if (bitmap.width <= 0 || bitmap.height <= 0 || bitmap.pixels.size() != expected) {
    return ::testing::AssertionFailure() << "bitmap " << bitmap.width << "x" << bitmap.height
                                         << " holds " << bitmap.pixels.size() << " bytes";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so it runs at least once even with a zero deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Rgb PixelAt(const Bitmap& bitmap, int x, int y) {
  // Rows are packed without padding; at width 320, pixel (22, 80) starts at byte (80 * 320 + 22) *
  // 3 = 76866.
  const size_t at = (static_cast<size_t>(y) * bitmap.width + x) * 3;
  return Rgb{bitmap.pixels[at], bitmap.pixels[at + 1], bitmap.pixels[at + 2]};
}

::testing::AssertionResult ShowsColourBars(const Bitmap& bitmap) {
  if (auto size = CheckSize(bitmap); !size)
    return size;
  static const Rgb kBars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                               {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
  // The last row stays just above the two-thirds line where the bars end: height 240 gives rows 0,
  // 80 and 158.
  const int rows[] = {0, bitmap.height / 3, bitmap.height * 2 / 3 - 2};
  std::string wrong;
  for (int y : rows) {
    for (int i = 0; i < 7; ++i) {
      // Centre of bar i, in fourteenths of the width: 320 gives x = 22 for bar 0 and 297 for bar
      // 6.
      const int x = (2 * i + 1) * bitmap.width / 14;
      const Rgb seen = PixelAt(bitmap, x, y);
      if (!Near(seen, kBars[i])) {
        // Mismatches accumulate, so one failure shows every wrong bar.
        wrong += " bar " + std::to_string(i) + " at (" + std::to_string(x) + "," +
                 std::to_string(y) + ") is " + Describe(seen) + ", expected " + Describe(kBars[i]) +
                 ";";
      }
    }
  }
  if (!wrong.empty())
    return ::testing::AssertionFailure() << wrong;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsSolid(const Bitmap& bitmap, Rgb colour) {
  if (auto size = CheckSize(bitmap); !size)
    return size;
  // Includes the outermost rows and columns, so a damaged edge at a sampled point fails too.
  for (int y : {0, bitmap.height / 2, bitmap.height - 1}) {
    for (int x : {0, bitmap.width / 2, bitmap.width - 1}) {
      const Rgb seen = PixelAt(bitmap, x, y);
      if (!Near(seen, colour)) {
        return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is "
                                             << Describe(seen) << ", expected " << Describe(colour);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace orvika::test
