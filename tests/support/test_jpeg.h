#pragma once
// Real JPEG files made on the fly for tests and benchmarks.

#include <cstdint>
#include <vector>

namespace orvika::test {

// Colour of the test pattern at (x, y): four quadrants red, green, blue and
// white, so a decoded or stretched picture can be checked by sampling.
uint32_t PatternColour(int x, int y, int width, int height);  // 0xRRGGBB

// A colour JPEG of the pattern above, width x height, at quality.
std::vector<uint8_t> MakeTestJpeg(int width, int height, int quality = 90,
                                  bool progressive = false);

// A colour JPEG that looks to a decoder like a camera's picture: smooth
// gradients, sharp edges and grain, so that different ways of reducing it
// give measurably different pixels. The same for the same arguments.
// sampling is a TurboJPEG TJSAMP_ value (2: 4:2:0).
std::vector<uint8_t> MakePhotoJpeg(int width, int height, bool progressive = false,
                                   int sampling = 2);
// Its pixels, three bytes (R, G, B) each.
std::vector<uint8_t> PhotoRgb(int width, int height);

}  // namespace orvika::test
