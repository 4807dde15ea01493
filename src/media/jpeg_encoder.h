#pragma once
// Encodes 24-bit RGB pictures as baseline colour JPEG on the IJG quality scale,
// the way a classic IJG encoder does by default (4:2:0, accurate DCT, standard
// Huffman tables).

#include <cstdint>
#include <memory>

#include "media/frame_renderer.h"
#include "media/jpeg_image.h"
#include "media/jpeg_planes.h"
#include "media/video_frame.h"

namespace orvika {

// Owns one TurboJPEG compressor and its output buffer, both reused from one
// picture to the next; use one encoder per thread.
class JpegEncoder {
 public:
  static constexpr int kQuality = 90;

  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // pixels holds height rows of width R, G, B triples, stride bytes apart.
  // A picture of zero width or height encodes to no bytes at all. Throws
  // std::invalid_argument for a negative size or a stride shorter than a row,
  // std::runtime_error with the codec's message when encoding fails.
  ByteBuffer EncodeRgb(const uint8_t* pixels, int width, int height, int stride,
                       int quality = kQuality);

  ByteBuffer Encode(const Bitmap& bitmap, int quality = kQuality);
  // A frame in 8-bit YUV with 4:2:0 or 4:2:2 chroma (what H.264 and the like
  // decode to, what webcams send) is compressed from its own planes, its
  // range and matrix made JPEG's; any other native frame is converted to RGB
  // first, into a picture kept for the next frame.
  ByteBuffer Encode(const VideoFrame& frame, int quality = kQuality);

 private:
  // The output buffer, large enough for width x height at the worst.
  unsigned char* Buffer(int width, int height);
  ByteBuffer EncodePlanes(const JpegPlanes& planes, int quality);

  struct HandleDeleter {
    void operator()(void* handle) const;
  };
  struct BufferDeleter {
    void operator()(unsigned char* buffer) const;
  };
  std::unique_ptr<void, HandleDeleter> handle_;
  // Output buffer sized for the worst case of the largest picture so far.
  std::unique_ptr<unsigned char, BufferDeleter> buffer_;
  unsigned long buffer_size_ = 0;
  FrameRenderer renderer_;
  Bitmap converted_;
  JpegPlaneMaker plane_maker_;
};

}  // namespace orvika
