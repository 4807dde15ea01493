/*
 * Paints RGB pictures in memory and compresses them with TurboJPEG. MakeTestJpeg takes its pixels
 * from PatternColour and MakePhotoJpeg from PhotoRgb; both pass tightly packed rows, three bytes a
 * pixel, to Compress, which throws when the library fails.
 */
#include "test_jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace orvika::test {

uint32_t PatternColour(int x, int y, int width, int height) {
  // An odd size gives the extra column to the right half: of width 5, columns 0 and 1 are left, 2
  // to 4 right.
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!right && !bottom)
    return 0xff0000;
  if (right && !bottom)
    return 0x00ff00;
  if (!right && bottom)
    return 0x0000ff;
  return 0xffffff;
}

namespace {

std::vector<uint8_t> Compress(const std::vector<uint8_t>& rgb, int width, int height, int quality,
                              bool progressive, int sampling = TJSAMP_420) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  if (!tj)
    throw std::runtime_error("tjInitCompress failed");
  // Starting from null lets TurboJPEG allocate the output, so it has to go back through tjFree on
  // both paths below.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int flags = TJFLAG_ACCURATEDCT | (progressive ? TJFLAG_PROGRESSIVE : 0);
  if (tjCompress2(tj.get(), rgb.data(), width, 0, height, TJPF_RGB, &out, &size, sampling, quality,
                  flags) != 0) {
    tjFree(out);
    throw std::runtime_error(tjGetErrorStr2(tj.get()));
  }
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

// Limits the value first, because converting a double outside 0..255 to uint8_t is undefined. The
// fraction is dropped.
uint8_t Clamp(double v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

std::vector<uint8_t> MakeTestJpeg(int width, int height, int quality, bool progressive) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = PatternColour(x, y, width, height);
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = c >> 16;
      p[1] = (c >> 8) & 0xff;
      p[2] = c & 0xff;
    }
  }
  return Compress(rgb, width, height, quality, progressive);
}

std::vector<uint8_t> MakePhotoJpeg(int width, int height, bool progressive, int sampling) {
  // The header spells its default sampling as a plain 2; this ties that number to the library's
  // 4:2:0.
  static_assert(TJSAMP_420 == 2);
  return Compress(PhotoRgb(width, height), width, height, 85, progressive, sampling);
}

std::vector<uint8_t> PhotoRgb(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // One step per pixel in row order, wrapping at 32 bits from a fixed seed. Another loop order
      // or an extra step changes the whole picture.
      seed = seed * 1664525u + 1013904223u;
      // The top byte, 0 to 255, becomes grain from -20 to +20.
      const double grain = static_cast<double>(seed >> 24) / 255.0 * 40.0 - 20.0;
      // A dark window frame and a bright sign over a sky-to-ground gradient.
      const bool frame = (x / 40 + y / 30) % 7 == 0;
      // At 320x240 this covers x 107 to 159 and y 61 to 79.
      const bool sign = x > width / 3 && x < width / 2 && y > height / 4 && y < height / 3;
      double r = 90 + 100.0 * y / height + 40 * std::sin(x / 17.0);
      double g = 110 + 60 * std::sin((x + y) / 29.0);
      double b = 200 - 120.0 * y / height + 30 * std::cos(y / 11.0);
      if (frame)
        r = g = b = 30;
      // Comes after the frame, so the sign wins where the two overlap.
      if (sign) {
        r = 250;
        g = 220;
        b = 40;
      }
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = Clamp(r + grain);
      p[1] = Clamp(g + grain);
      p[2] = Clamp(b + grain);
    }
  }
  return rgb;
}

}  // namespace orvika::test
