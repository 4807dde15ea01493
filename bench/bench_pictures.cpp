/*
 * Paints an RGB picture from sine bands and pseudo-random grain and compresses it with TurboJPEG
 * at 4:2:0. The seed is fixed, so equal arguments give equal pixels from call to call.
 */
#include "bench_pictures.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace orvika::bench {

std::vector<uint8_t> MakeSceneJpeg(int width, int height, int quality) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = double(x) / width, v = double(y) / height;
      // Broad shading, a few soft bands, and sensor-like grain.
      const double bands = 40 * std::sin(u * 23 + v * 7) * std::cos(v * 17 - u * 5);
      noise = noise * 1664525u + 1013904223u;
      // The top four bits are 0 to 15, so grain runs from -8 to 7, the same for all three channels
      // of a pixel.
      const int grain = int(noise >> 28) - 8;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(60 + 120 * u + bands + grain, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(90 + 100 * v - bands / 2 + grain, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(140 - 80 * u * v + bands + grain, 0.0, 255.0));
    }
  }
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  // A null pointer makes tjCompress2 allocate the output itself, so it must go back through
  // tjFree, on failure too.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.get(), rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420,
                  quality, 0) != 0) {
    tjFree(out);
    throw std::runtime_error(tjGetErrorStr2(tj.get()));
  }
  std::vector<uint8_t> jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

}  // namespace orvika::bench
