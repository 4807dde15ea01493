#include "media/video_frame.h"

#include <cstring>

namespace orvika {

void ResizeBlack(Bitmap& bitmap, int width, int height) {
  bitmap.width = width;
  bitmap.height = height;
  // assign() reuses the storage when it is large enough.
  bitmap.pixels.assign(static_cast<size_t>(width) * height * 3, 0);
}

void CopyFrame(const VideoFrame& frame, Bitmap& bitmap) {
  bitmap.width = frame.width;
  bitmap.height = frame.height;
  const size_t row = static_cast<size_t>(frame.width) * 3;
  // Every byte is overwritten below, so there is no zero fill first.
  bitmap.pixels.resize(row * frame.height);
  if (static_cast<size_t>(frame.stride) == row) {
    std::memcpy(bitmap.pixels.data(), frame.pixels, row * frame.height);
    return;
  }
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(bitmap.pixels.data() + row * y,
                frame.pixels + static_cast<size_t>(frame.stride) * y, row);
  }
}

}  // namespace orvika
