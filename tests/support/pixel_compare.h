#pragma once
// Comparing decoded pixels: a picture reduced by averaging squares of its
// pixels, and how far two pictures lie apart on average.

#include <cstdint>
#include <vector>

namespace orvika::test {

// 32-bit pixels (0xffRRGGBB in native byte order), rows stride bytes apart.
struct PixelView {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// width x height reduced by 1/reduction on each side (rounded up), each
// pixel the mean of its reduction x reduction square (cut at the edges).
struct Reduced {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  PixelView View() const { return {pixels.data(), width, height, width * 4}; }
};
Reduced BoxReduce(PixelView picture, int reduction);

// Mean absolute difference of two same-size pictures, per channel (blue,
// green, red), in levels of 0..255; the worst of the three.
double WorstChannelMeanDifference(PixelView a, PixelView b);

}  // namespace orvika::test
