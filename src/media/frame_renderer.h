#pragma once
// Turns frames kept in their device's or decoder's own format into RGB rows at
// the size they are needed: the window's size for painting, the stream's for a
// JPEG.

#include <cstdint>
#include <memory>

#include "media/video_frame.h"

namespace orvika {

// One converter, rebuilt only when the frame format or the target changes, so
// a steady stream renders without allocating. Not thread-safe: one per thread
// (or per lock).
class FrameRenderer {
 public:
  enum class Layout {
    Rgb24,   // R, G, B bytes
    Xrgb32,  // one native-endian 32-bit word 0xffRRGGBB per pixel
  };

  FrameRenderer();
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Scales a frame kept in its own format (frame.native) to width x height,
  // nearest pixel as a stretched picture is drawn, into rows stride bytes
  // apart. 8-bit YUV (what H.264 decoders give, what webcams send) is sampled directly,
  // visiting only the target's pixels; other formats go through GStreamer's
  // video converter. Throws std::runtime_error for a format neither takes. Returns false, leaving
  // the rows untouched, for a frame without native planes or an empty target.
  bool Render(const VideoFrame& frame, uint8_t* pixels, int width, int height, int stride,
              Layout layout);

  // Makes bitmap the frame's size and fills it with the frame's picture, in
  // whichever form the frame holds it.
  void Copy(const VideoFrame& frame, Bitmap& bitmap);

 private:
  struct Sampler;
  struct Converter;
  std::unique_ptr<Sampler> sampler_;
  std::unique_ptr<Converter> converter_;
};

}  // namespace orvika
