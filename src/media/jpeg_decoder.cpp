#include <turbojpeg.h>

#include <climits>
#include <new>
#include <optional>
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
// The reductions the codec can decode at (libjpeg-turbo offers them all).
struct Offered {
  bool by[kMaxReduction + 1] = {};
};

const Offered& CodecOffers() {
  static const Offered offered = [] {
    Offered found;
    found.by[1] = true;
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors != nullptr && i < count; ++i) {
      if (factors[i].num == 1 && factors[i].denom > 1 && factors[i].denom <= kMaxReduction)
        found.by[factors[i].denom] = true;
    }
    return found;
  }();
  return offered;
}

// The largest reduction at which the codec still interpolates a layout's
// colour planes. The codec scales every plane by the same factor on both
// axes, so a plane sampled more coarsely across than down (or the reverse)
// ends up with one sample per block and is repeated rather than
// interpolated: colours then drift at edges by more than the reduction
// itself smooths away. Layouts the header reader cannot name decode whole.
int LargestReductionFor(int subsampling) {
  switch (subsampling) {
    case TJSAMP_444:
    case TJSAMP_420:
    case TJSAMP_GRAY:
      return 8;
    case TJSAMP_422:
      return 4;
    case TJSAMP_440:
      return 2;
    default:  // 4:1:1 and unnamed layouts
      return 1;
  }
}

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

DecodeResult JpegDecoder::Decode(SharedBytes data) {
  return DecodeAt(std::move(data), std::nullopt);
}

DecodeResult JpegDecoder::Decode(SharedBytes data, PictureSize shown) {
  return DecodeAt(std::move(data), shown);
}

DecodeResult JpegDecoder::DecodeAt(SharedBytes data, std::optional<PictureSize> shown) try {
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
    subsampling = -1;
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

  int reduction = shown ? ReductionToCover(header.width, header.height, *shown) : 1;
  while (reduction > 1 &&
         (reduction > LargestReductionFor(subsampling) || !CodecOffers().by[reduction]))
    reduction /= 2;
  // The codec picks the reduction whose output fits the size asked for, and
  // rounds each side up as ReducedSide does.
  const int width = ReducedSide(header.width, reduction);
  const int height = ReducedSide(header.height, reduction);

  const bool ink = IsInkColourspace(header.colorspace);
  const int stride = width * 4;
  const size_t pixel_count = static_cast<size_t>(width) * height;
  auto pixels = std::make_unique_for_overwrite<uint8_t[]>(pixel_count * 4);
  uint8_t* last_row = pixels.get() + static_cast<size_t>(height - 1) * stride;
  SetCanary(last_row, width, ink);

  if (tjDecompress2(handle_.get(), bytes, size, pixels.get(), width, stride, height,
                    ink ? TJPF_CMYK : TJPF_BGRX, kDecodeFlags) != 0) {
    // A warning (a body that ends early, corrupt entropy data) still leaves a
    // whole picture, with grey where data was missing.
    const bool warning = tjGetErrorCode(handle_.get()) == TJERR_WARNING;
    const std::string why = tjGetErrorStr2(handle_.get());
    if (!warning || !CanaryOverwritten(last_row, width, ink)) {
      return Failure("JPEG decoding failed: " + why);
    }
  }
  if (ink)
    InkToBgrx(pixels.get(), pixel_count);

  auto image = std::make_shared<const JpegImage>(std::move(data), header.width, header.height,
                                                 reduction, std::move(pixels));
  return DecodeResult{std::move(image), {}};
} catch (const std::bad_alloc&) {
  return Failure("out of memory");
}

}  // namespace orvika
