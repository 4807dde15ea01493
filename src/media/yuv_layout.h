#pragma once
// Which raw video layouts our own YUV code reads directly.

#include <gst/video/video.h>

namespace orvika {

// Whether every component is one byte that can be read where the format info
// says (planar, semi-planar or packed YUV alike), in whole frames (interleaved
// fields are sampled as the frame they make up).
bool IsPlainYuv8(const GstVideoInfo& info);

}  // namespace orvika
