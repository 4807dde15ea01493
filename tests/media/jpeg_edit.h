#pragma once
// JPEG files of the less common kinds, and the byte surgery that damages or
// rewrites a JPEG for decoder tests.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/jpeg_image.h"

namespace orvika::test {

SharedBytes Share(std::vector<uint8_t> bytes);

// The quadrant pattern as a one-component grey JPEG.
std::vector<uint8_t> MakeGreyJpeg(int width, int height);
// The quadrant pattern as an Adobe-style four-component ink (YCCK) JPEG.
std::vector<uint8_t> MakeInkJpeg(int width, int height);
// The quadrant pattern with luma sampled 1x2 and the two chroma planes 2x1
// and 1x1: valid, but a layout TurboJPEG's header reader cannot name.
std::vector<uint8_t> MakeOddSampledJpeg(int width, int height);
// The same layout over the photo-like picture of test_jpeg.h.
std::vector<uint8_t> MakeOddSampledPhotoJpeg(int width, int height);

// Offsets of every marker 0xFF <code> in the file.
std::vector<size_t> FindMarkers(const std::vector<uint8_t>& jpeg, uint8_t code);
// Offset of the first entropy-coded byte, just after the first scan header.
size_t ScanDataStart(const std::vector<uint8_t>& jpeg);
// The same file with its frame header claiming another size.
std::vector<uint8_t> WithClaimedSize(std::vector<uint8_t> jpeg, int width, int height);

}  // namespace orvika::test
