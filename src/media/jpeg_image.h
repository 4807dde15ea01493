#pragma once
// A JPEG picture: the bytes exactly as received, with their decoded pixels.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvika {

using ByteBuffer = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const ByteBuffer>;

// Immutable once made, so threads can share it through a shared_ptr.
// Pixels are 32-bit, one uint32_t 0xffRRGGBB per pixel in native byte order
// (QImage::Format_RGB32), rows Stride() bytes apart.
class JpegImage {
 public:
  JpegImage() = default;  // the empty picture
  // pixels holds Stride() * height bytes; a wrong size throws std::invalid_argument.
  JpegImage(SharedBytes data, int width, int height, const std::vector<uint8_t>& pixels);
  // Takes storage of exactly Stride() * height bytes without copying it.
  JpegImage(SharedBytes data, int width, int height, std::unique_ptr<uint8_t[]> pixels);

  bool Empty() const { return width_ == 0 || height_ == 0; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const { return width_ * 4; }
  const uint8_t* Pixels() const { return pixels_.get(); }
  // The JPEG bytes as downloaded; null for the empty picture.
  const SharedBytes& Data() const { return data_; }

 private:
  SharedBytes data_;
  int width_ = 0;
  int height_ = 0;
  // Not a vector: a vector would zero every byte that the decoder then
  // overwrites, a whole extra pass over the picture.
  std::unique_ptr<uint8_t[]> pixels_;
};

using SharedJpeg = std::shared_ptr<const JpegImage>;

struct DecodeResult {
  SharedJpeg image;   // null when decoding failed
  std::string error;  // why it failed
};

// Decodes whole JPEGs (baseline or progressive) at full size. A warning such
// as a body that ends early is a success: the missing part comes out grey.
// Holds one TurboJPEG handle, made afresh for every picture; use one decoder
// per thread.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Pictures larger than this fail before any pixel memory is taken, so a
  // hostile header cannot make us allocate gigabytes.
  static constexpr int kMaxSide = 16384;
  static constexpr int64_t kMaxPixels = 50'000'000;

  // Never throws; an empty or non-JPEG body or one the codec rejects fails.
  DecodeResult Decode(SharedBytes data);

 private:
  struct HandleDeleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, HandleDeleter> handle_;
};

}  // namespace orvika
