#pragma once
// Pictures that leave the capture graph: the frames it shares read-only with
// painting, and the bitmaps that frame grabs fill for their callers.

#include <cstdint>
#include <memory>
#include <vector>

// GStreamer's mapped video frame, named here without its headers.
struct _GstVideoFrame;

namespace orvika {

// One captured frame, immutable, so any thread may read it while it holds the
// shared pointer; the pixel memory lives exactly as long. A local device's
// frame is 24-bit RGB (R, G, B bytes) in pixels, rows stride bytes apart
// (stride may be larger than width * 3). A network camera's frame stays in its
// decoder's format (native, pixels null): converting 1080p to RGB on every
// frame would cost more than decoding it, so a FrameRenderer converts it only
// where it is shown or encoded, at the size needed there.
struct VideoFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  const uint8_t* pixels = nullptr;
  const ::_GstVideoFrame* native = nullptr;
};

using SharedVideoFrame = std::shared_ptr<const VideoFrame>;

// A caller-owned 24-bit RGB picture, rows tightly packed (width * 3 bytes).
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Makes bitmap width x height; its bytes are all zero (black) afterwards.
// Keeps the bitmap's storage when it is already large enough.
void ResizeBlack(Bitmap& bitmap, int width, int height);

// Makes bitmap the frame's size and copies the frame's RGB rows into it.
void CopyFrame(const VideoFrame& frame, Bitmap& bitmap);

}  // namespace orvika
