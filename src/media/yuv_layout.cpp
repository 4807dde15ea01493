/*
 * Accepts a raw video layout only after ruling out tiled, complex and alternate-field formats,
 * then checking how samples are stored.
 */
#include "media/yuv_layout.h"

namespace orvika {

bool IsPlainYuv8(const GstVideoInfo& info) {
  const GstVideoFormatInfo* format = info.finfo;
  if (!GST_VIDEO_FORMAT_INFO_IS_YUV(format) || GST_VIDEO_FORMAT_INFO_IS_TILED(format) ||
      (GST_VIDEO_FORMAT_INFO_FLAGS(format) & GST_VIDEO_FORMAT_FLAG_COMPLEX) != 0 ||
      GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format) < 3 ||
      GST_VIDEO_INFO_INTERLACE_MODE(&info) == GST_VIDEO_INTERLACE_MODE_ALTERNATE) {
    return false;
  }
  // Only the first three components count: 10-bit samples fail on depth, while a fourth such as
  // alpha goes unchecked.
  for (int c = 0; c < 3; ++c) {
    if (GST_VIDEO_FORMAT_INFO_DEPTH(format, c) != 8 || GST_VIDEO_FORMAT_INFO_SHIFT(format, c) != 0)
      return false;
  }
  return true;
}

}  // namespace orvika
