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

}  // namespace orvika::test
