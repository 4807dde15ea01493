/*
 * Chooses how far a picture can be reduced for display, and builds pictures by copying a pixel
 * vector or taking over a pixel array, checking the arguments before construction completes.
 */
#include "media/jpeg_image.h"

#include <cstring>
#include <stdexcept>

namespace orvika {

namespace {

size_t PixelBytes(int width, int height) {
  if (width < 0 || height < 0)
    throw std::invalid_argument("JpegImage: negative size");
  return static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
}

bool KnownReduction(int reduction) {
  return reduction == 1 || reduction == 2 || reduction == 4 || reduction == 8;
}

}  // namespace

int ReductionToCover(int width, int height, PictureSize shown) {
  int reduction = 1;
  // Tries the next halving before accepting it. 1920x1080 shown at 500x280 passes at 2 (960x540)
  // but fails at 4, where 480 is below 500, so the result is 2.
  while (reduction < kMaxReduction && ReducedSide(width, reduction * 2) >= shown.width &&
         ReducedSide(height, reduction * 2) >= shown.height) {
    reduction *= 2;
  }
  return reduction;
}

JpegImage::JpegImage(SharedBytes data, int width, int height, const std::vector<uint8_t>& pixels)
    : data_(std::move(data)), width_(width), height_(height) {
  const size_t bytes = PixelBytes(width, height);
  if (pixels.size() != bytes)
    throw std::invalid_argument("JpegImage: pixel buffer size mismatch");
  pixels_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
  // An empty vector's data() may be null, which memcpy must not be given.
  if (bytes != 0)
    std::memcpy(pixels_.get(), pixels.data(), bytes);
}

JpegImage::JpegImage(SharedBytes data, int width, int height, std::unique_ptr<uint8_t[]> pixels)
    : JpegImage(std::move(data), width, height, 1, std::move(pixels)) {}

JpegImage::JpegImage(SharedBytes data, int width, int height, int reduction,
                     std::unique_ptr<uint8_t[]> pixels)
    : data_(std::move(data)),
      width_(width),
      height_(height),
      reduction_(reduction),
      pixels_(std::move(pixels)) {
  if (!KnownReduction(reduction))
    throw std::invalid_argument("JpegImage: reduction must be 1, 2, 4 or 8");
  // PixelBytes rejects negative sizes here and tells whether any pixels are needed; the array's
  // length is unknown, so the caller must get it right.
  if (PixelBytes(width, height) != 0 && !pixels_) {
    throw std::invalid_argument("JpegImage: no pixel storage");
  }
}

}  // namespace orvika
