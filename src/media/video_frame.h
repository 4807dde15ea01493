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
// shared pointer; the pixel memory lives exactly as long. A frame is either
// 24-bit RGB (R, G, B bytes) in pixels, rows stride bytes apart (stride may be
// larger than width * 3), or in another format its device or decoder gave
// (native, pixels null): converting each frame to RGB would cost more than
// decoding it, so a FrameRenderer converts it only where it is shown, and the
// encoder takes 4:2:0 and 4:2:2 YUV as it is.
struct VideoFrame {
  int width = 0;
  int height = 0;
  int stride = 0;
  const uint8_t* pixels = nullptr;
  const ::_GstVideoFrame* native = nullptr;
};

using SharedVideoFrame = std::shared_ptr<const VideoFrame>;

// Tells whether a frame is the one seen before, without keeping its pixels
// alive. An address alone is not enough: a new frame may reuse a freed one's.
// The weak owner keeps its control block, so no later frame can share that.
class FrameIdentity {
 public:
  void Remember(const SharedVideoFrame& frame) {
    owner_ = frame;
    frame_ = frame.get();
  }
  void Forget() { Remember(nullptr); }
  // Nothing remembered (or a null frame).
  bool Empty() const { return frame_ == nullptr; }
  // True when frame is the one remembered; a null frame never is.
  bool Is(const SharedVideoFrame& frame) const {
    return frame && frame_ == frame.get() && !owner_.owner_before(frame) &&
           !frame.owner_before(owner_);
  }

 private:
  std::weak_ptr<const VideoFrame> owner_;
  const VideoFrame* frame_ = nullptr;
};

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
