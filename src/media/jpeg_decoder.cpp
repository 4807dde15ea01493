#include <turbojpeg.h>

#include <climits>
#include <new>
#include <string>

#include "media/jpeg_image.h"

namespace orvika {

namespace {

// Stops a progressive file with hundreds of scans from burning CPU; the
// codec's default IDCT for decoding is already the accurate one.
constexpr int kDecodeFlags = TJFLAG_LIMITSCANS;

struct Header {
  int width = 0;
  int height = 0;
  int colorspace = -1;
};

DecodeResult Failure(std::string why) {
  return DecodeResult{nullptr, std::move(why)};
}

bool IsInkColourspace(int colorspace) {
  return colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
}

// The codec may report a fatal error that followed an earlier warning as a
// warning, with the pixels never written. A canary in the last row, which the
// codec writes last, tells the two apart: the X byte of a BGRX pixel always
// comes out 0xff, and an ink row is filled with a pattern no decoded row
// repeats exactly.
void SetCanary(uint8_t* last_row, int width, bool ink) {
  if (!ink) {
    last_row[3] = 0;
    return;
  }
  for (int i = 0; i < width * 4; ++i)
    last_row[i] = static_cast<uint8_t>(i * 37 + 11);
}

bool CanaryOverwritten(const uint8_t* last_row, int width, bool ink) {
  if (!ink)
    return last_row[3] == 0xff;
  for (int i = 0; i < width * 4; ++i) {
    if (last_row[i] != static_cast<uint8_t>(i * 37 + 11))
      return true;
  }
  return false;
}

// Ink JPEGs come out of the codec as inverted CMYK (the way Adobe writes
// them); turn each pixel into BGRX in place.
void InkToBgrx(uint8_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = pixels + i * 4;
    const unsigned c = p[0], m = p[1], y = p[2], k = p[3];
    p[0] = static_cast<uint8_t>((y * k + 127) / 255);
    p[1] = static_cast<uint8_t>((m * k + 127) / 255);
    p[2] = static_cast<uint8_t>((c * k + 127) / 255);
    p[3] = 0xff;
  }
}

}  // namespace

void JpegDecoder::HandleDeleter::operator()(void* handle) const {
  tjDestroy(handle);
}

JpegDecoder::JpegDecoder() = default;

JpegDecoder::~JpegDecoder() = default;

DecodeResult JpegDecoder::Decode(SharedBytes data) try {
  if (!data || data->empty())
    return Failure("empty body");
  if (data->size() > ULONG_MAX)
    return Failure("body too large");
  // Every picture starts from a fresh codec state: the codec keeps one
  // picture's quantisation and Huffman tables for the next, so a body that
  // lacks its own would otherwise decode with stale ones.
  handle_.reset(tjInitDecompress());
  if (!handle_)
    return Failure(std::string("cannot start the JPEG decoder: ") + tjGetErrorStr());

  const unsigned char* bytes = data->data();
  const auto size = static_cast<unsigned long>(data->size());

  Header header;
  int subsampling = -1;
  if (tjDecompressHeader3(handle_.get(), bytes, size, &header.width, &header.height, &subsampling,
                          &header.colorspace) != 0) {
    const std::string why = tjGetErrorStr2(handle_.get());
    // A header that failed part-way leaves the handle mid-stream, and its next
    // header read would go on from there: start afresh.
    handle_.reset(tjInitDecompress());
    // The size is only filled in once the whole header has been read; what
    // failed then is a sampling layout that the header reader will not name
    // but the decoder itself handles.
    if (header.width <= 0 || header.height <= 0)
      return Failure("not a JPEG picture: " + why);
  }
  if (header.width <= 0 || header.height <= 0)
    return Failure("no picture in the JPEG data");
  if (header.width > kMaxSide || header.height > kMaxSide ||
      static_cast<int64_t>(header.width) * header.height > kMaxPixels) {
    return Failure("picture too large: " + std::to_string(header.width) + "x" +
                   std::to_string(header.height));
  }
  if (!handle_)
    return Failure(std::string("cannot start the JPEG decoder: ") + tjGetErrorStr());

  const bool ink = IsInkColourspace(header.colorspace);
  const int stride = header.width * 4;
  const size_t pixel_count = static_cast<size_t>(header.width) * header.height;
  auto pixels = std::make_unique_for_overwrite<uint8_t[]>(pixel_count * 4);
  uint8_t* last_row = pixels.get() + static_cast<size_t>(header.height - 1) * stride;
  SetCanary(last_row, header.width, ink);

  if (tjDecompress2(handle_.get(), bytes, size, pixels.get(), header.width, stride, header.height,
                    ink ? TJPF_CMYK : TJPF_BGRX, kDecodeFlags) != 0) {
    // A warning (a body that ends early, corrupt entropy data) still leaves a
    // whole picture, with grey where data was missing.
    const bool warning = tjGetErrorCode(handle_.get()) == TJERR_WARNING;
    const std::string why = tjGetErrorStr2(handle_.get());
    if (!warning || !CanaryOverwritten(last_row, header.width, ink)) {
      return Failure("JPEG decoding failed: " + why);
    }
  }
  if (ink)
    InkToBgrx(pixels.get(), pixel_count);

  auto image = std::make_shared<const JpegImage>(std::move(data), header.width, header.height,
                                                 std::move(pixels));
  return DecodeResult{std::move(image), {}};
} catch (const std::bad_alloc&) {
  return Failure("out of memory");
}

}  // namespace orvika
