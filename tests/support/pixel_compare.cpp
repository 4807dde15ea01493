/*
 * Averages squares of pixels and colour differences over the first three bytes of each four-byte
 * pixel; the fourth byte is never read. Input rows are reached through stride and may be padded,
 * while BoxReduce packs its own rows tightly.
 */
#include "pixel_compare.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace orvika::test {

Reduced BoxReduce(PixelView picture, int reduction) {
  Reduced out;
  // Rounding up keeps a partial square at the edge: width 10 with reduction 4 gives 13 / 4 = 3,
  // the last covering columns 8 and 9. So count below is at least 1.
  out.width = (picture.width + reduction - 1) / reduction;
  out.height = (picture.height + reduction - 1) / reduction;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      unsigned sum[3] = {};
      unsigned count = 0;
      for (int sy = y * reduction; sy < std::min(picture.height, (y + 1) * reduction); ++sy) {
        const uint8_t* row = picture.pixels + static_cast<size_t>(sy) * picture.stride;
        for (int sx = x * reduction; sx < std::min(picture.width, (x + 1) * reduction); ++sx) {
          for (int c = 0; c < 3; ++c)
            sum[c] += row[sx * 4 + c];
          ++count;
        }
      }
      uint8_t* p = &out.pixels[(static_cast<size_t>(y) * out.width + x) * 4];
      // Adding half of count rounds to nearest: 7 over 4 pixels gives 9 / 4 = 2.
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
      p[3] = 0xff;
    }
  }
  return out;
}

double WorstChannelMeanDifference(PixelView a, PixelView b) {
  if (a.width != b.width || a.height != b.height)
    throw std::invalid_argument("pictures of different sizes");
  double sum[3] = {};
  for (int y = 0; y < a.height; ++y) {
    const uint8_t* ra = a.pixels + static_cast<size_t>(y) * a.stride;
    const uint8_t* rb = b.pixels + static_cast<size_t>(y) * b.stride;
    for (int x = 0; x < a.width; ++x) {
      for (int c = 0; c < 3; ++c)
        sum[c] += std::abs(ra[x * 4 + c] - rb[x * 4 + c]);
    }
  }
  const double count = static_cast<double>(a.width) * a.height;
  return std::max({sum[0], sum[1], sum[2]}) / (count > 0 ? count : 1);
}

}  // namespace orvika::test
