/*
 * Compresses RGB rows, bitmaps and video frames to JPEG with one TurboJPEG handle. A native frame
 * goes to the plane maker first and, if that declines it, through the renderer into a bitmap;
 * other input ends in EncodeRgb. Both compression paths write into the block lent by Buffer and
 * return a copy of the used part, so the next call may overwrite it.
 */
#include "media/jpeg_encoder.h"

#include <turbojpeg.h>

#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace orvika {

namespace {

// Classic IJG defaults: 2x2 chroma subsampling and the accurate integer DCT
// (TurboJPEG would otherwise pick the fast, less exact one). Baseline and
// standard Huffman tables are TurboJPEG's own defaults.
constexpr int kSubsampling = TJSAMP_420;
constexpr int kFlags = TJFLAG_ACCURATEDCT;

}  // namespace

void JpegEncoder::HandleDeleter::operator()(void* handle) const {
  tjDestroy(static_cast<tjhandle>(handle));
}

void JpegEncoder::BufferDeleter::operator()(unsigned char* buffer) const {
  tjFree(buffer);
}

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {
  if (!handle_)
    throw std::runtime_error(std::string("JPEG encoder: ") + tjGetErrorStr2(nullptr));
}

JpegEncoder::~JpegEncoder() = default;

ByteBuffer JpegEncoder::EncodeRgb(const uint8_t* pixels, int width, int height, int stride,
                                  int quality) {
  if (width < 0 || height < 0)
    throw std::invalid_argument("JPEG encoder: negative picture size");
  if (width == 0 || height == 0)
    return {};
  // The row length is computed in 64 bits because width * 3 overflows int above 715,827,882. For
  // width 100, a stride of 299 is rejected and 300 accepted.
  if (static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 3 || pixels == nullptr)
    throw std::invalid_argument("JPEG encoder: rows shorter than the picture is wide");

  unsigned char* out = Buffer(width, height);
  unsigned long size = buffer_size_;
  // size goes in as the buffer's capacity and comes out as the JPEG's length. TJFLAG_NOREALLOC
  // keeps the codec from replacing out, which would leave buffer_ owning a stale pointer.
  if (tjCompress2(handle_.get(), pixels, width, stride, height, TJPF_RGB, &out, &size, kSubsampling,
                  quality, kFlags | TJFLAG_NOREALLOC) != 0) {
    throw std::runtime_error(std::string("JPEG encoder: ") + tjGetErrorStr2(handle_.get()));
  }
  return ByteBuffer(out, out + size);
}

unsigned char* JpegEncoder::Buffer(int width, int height) {
  // The buffer is sized for the worst case so the codec never has to grow
  // it; untouched pages of it cost no memory.
  const unsigned long worst = tjBufSize(width, height, kSubsampling);
  // tjBufSize reports failure as -1 in an unsigned long, and tjAlloc takes an int, so both cases
  // are ruled out before the cast below.
  if (worst == static_cast<unsigned long>(-1) || worst > static_cast<unsigned long>(INT_MAX))
    throw std::invalid_argument("JPEG encoder: picture too large");
  if (!buffer_ || buffer_size_ < worst) {
    // Releasing the old block first means the two never coexist. If the allocation fails, buffer_
    // stays null, so the next call allocates again whatever buffer_size_ says.
    buffer_.reset();
    buffer_.reset(tjAlloc(static_cast<int>(worst)));
    if (!buffer_)
      throw std::bad_alloc();
    buffer_size_ = worst;
  }
  return buffer_.get();
}

ByteBuffer JpegEncoder::EncodePlanes(const JpegPlanes& planes, int quality) {
  if (planes.width == 0 || planes.height == 0)
    return {};
  unsigned char* out = Buffer(planes.width, planes.height);
  unsigned long size = buffer_size_;
  const unsigned char* sources[3] = {planes.planes[0], planes.planes[1], planes.planes[2]};
  if (tjCompressFromYUVPlanes(handle_.get(), sources, planes.width, planes.strides.data(),
                              planes.height, kSubsampling, &out, &size, quality,
                              kFlags | TJFLAG_NOREALLOC) != 0) {
    throw std::runtime_error(std::string("JPEG encoder: ") + tjGetErrorStr2(handle_.get()));
  }
  return ByteBuffer(out, out + size);
}

ByteBuffer JpegEncoder::Encode(const Bitmap& bitmap, int quality) {
  const size_t needed = static_cast<size_t>(bitmap.width) * bitmap.height * 3;
  // Negative sizes skip this test, as their conversion to size_t makes needed meaningless;
  // EncodeRgb rejects them.
  if (bitmap.width > 0 && bitmap.height > 0 && bitmap.pixels.size() < needed)
    throw std::invalid_argument("JPEG encoder: bitmap holds fewer pixels than its size");
  return EncodeRgb(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.width * 3, quality);
}

ByteBuffer JpegEncoder::Encode(const VideoFrame& frame, int quality) {
  if (frame.native != nullptr) {
    JpegPlanes planes;
    if (plane_maker_.Make(frame, planes))
      return EncodePlanes(planes, quality);
    renderer_.Copy(frame, converted_);
    return Encode(converted_, quality);
  }
  return EncodeRgb(frame.pixels, frame.width, frame.height, frame.stride, quality);
}

}  // namespace orvika
