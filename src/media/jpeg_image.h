#pragma once
// A JPEG picture: the bytes exactly as received, with their decoded pixels,
// at the picture's size or at a fraction of it that still covers the window.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvika {

using ByteBuffer = std::vector<uint8_t>;
using SharedBytes = std::shared_ptr<const ByteBuffer>;

// A size in device pixels.
struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The reductions the decoder uses: 1/1, 1/2, 1/4 and 1/8 of each side. The
// codec offers other eighths too, but these three have its fast scaled
// transforms, and each output pixel stands for a whole square of the picture.
constexpr int kMaxReduction = 8;

// A side reduced by 1/reduction, rounded up as the codec rounds it.
constexpr int ReducedSide(int side, int reduction) {
  return (side + reduction - 1) / reduction;
}

// The largest reduction of a width x height picture whose pixels still cover
// shown on both axes (1 when even the whole picture does not): drawn
// stretched over shown, it loses nothing the screen could show.
int ReductionToCover(int width, int height, PictureSize shown);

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
  // A width x height picture decoded at 1/reduction of each side (1, 2, 4 or
  // 8; anything else throws std::invalid_argument): pixels holds
  // Stride() * PixelHeight() bytes.
  JpegImage(SharedBytes data, int width, int height, int reduction,
            std::unique_ptr<uint8_t[]> pixels);

  bool Empty() const { return width_ == 0 || height_ == 0; }
  // The picture's own size, as its header gives it, whatever it was decoded at.
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The decoded pixels: the picture's size divided by Reduction(), rounded up.
  int Reduction() const { return reduction_; }
  int PixelWidth() const { return ReducedSide(width_, reduction_); }
  int PixelHeight() const { return ReducedSide(height_, reduction_); }
  int Stride() const { return PixelWidth() * 4; }
  const uint8_t* Pixels() const { return pixels_.get(); }
  // The JPEG bytes as downloaded; null for the empty picture.
  const SharedBytes& Data() const { return data_; }
  // Whether its pixels are as many as a decode for shown would make.
  bool Covers(PictureSize shown) const {
    return reduction_ <= ReductionToCover(width_, height_, shown);
  }

 private:
  SharedBytes data_;
  int width_ = 0;
  int height_ = 0;
  int reduction_ = 1;
  // Not a vector: a vector would zero every byte that the decoder then
  // overwrites, a whole extra pass over the picture.
  std::unique_ptr<uint8_t[]> pixels_;
};

using SharedJpeg = std::shared_ptr<const JpegImage>;

struct DecodeResult {
  SharedJpeg image;   // null when decoding failed
  std::string error;  // why it failed
};

// Decodes whole JPEGs (baseline or progressive), at full size or reduced to
// what is shown. A warning such as a body that ends early is a success: the
// missing part comes out grey. Holds one TurboJPEG handle, made afresh for
// every picture; use one decoder per thread.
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
  // The same at ReductionToCover(shown). A progressive picture still needs
  // its whole coefficient buffer while it decodes, whatever the reduction.
  DecodeResult Decode(SharedBytes data, PictureSize shown);

 private:
  struct HandleDeleter {
    void operator()(void* handle) const;
  };
  DecodeResult DecodeAt(SharedBytes data, std::optional<PictureSize> shown);

  std::unique_ptr<void, HandleDeleter> handle_;
};

}  // namespace orvika
