#pragma once
// A device's or decoder's 4:2:0 or 4:2:2 frame made into the planes JPEG
// itself stores: YCbCr in JPEG's sense (full range, BT.601 matrix), luma at
// full size and chroma at half size each way. The encoder then compresses them as they are, with no
// RGB picture in between and no colour conversion inside the codec.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/video_frame.h"

namespace orvika {

struct JpegPlanes {
  int width = 0;
  int height = 0;
  // Luma, Cb, Cr: where each plane starts and how far apart its rows are.
  std::array<const uint8_t*, 3> planes{};
  std::array<int, 3> strides{};
};

// Converts a camera's range and matrix (video-range BT.709 or BT.601, or full
// range) with a few fixed-point factors per plane, kept while the frames'
// format stays. Not thread-safe: one per encoder.
class JpegPlaneMaker {
 public:
  JpegPlaneMaker();
  ~JpegPlaneMaker();
  JpegPlaneMaker(const JpegPlaneMaker&) = delete;
  JpegPlaneMaker& operator=(const JpegPlaneMaker&) = delete;

  // Fills planes from frame, pointing into the frame (valid while it is held)
  // or into memory of the maker's own (valid until the next call); false
  // (planes untouched) for a frame that is not 8-bit YUV with 4:2:0 or 4:2:2
  // chroma kept in its own format.
  bool Make(const VideoFrame& frame, JpegPlanes& planes);

  struct Factors;

 private:
  std::unique_ptr<Factors> factors_;
  std::vector<uint8_t> luma_, cb_, cr_;
  std::vector<int16_t> shares_;  // each luma pixel's share of its chroma, one row
};

}  // namespace orvika
