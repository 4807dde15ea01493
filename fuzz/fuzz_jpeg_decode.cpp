// Decoding arbitrary bytes as a JPEG. A success must stay within the size
// limits, keep the body as given and fill every pixel (the X byte of each
// BGRX pixel is 0xff); a decoder that has seen earlier inputs must give the
// same result as a fresh one. A decode reduced for a small window, when it
// succeeds, keeps the picture's size and fills every one of its fewer pixels.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "media/jpeg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvika;
  static JpegDecoder reused;
  auto body = std::make_shared<const ByteBuffer>(data, data + size);
  const DecodeResult result = reused.Decode(body);
  FUZZ_CHECK((result.image != nullptr) == result.error.empty(),
             "a result must have an image or an error: " + result.error);

  JpegDecoder fresh;
  const DecodeResult again = fresh.Decode(body);
  FUZZ_CHECK((again.image != nullptr) == (result.image != nullptr),
             "fresh decoder disagrees: reused said \"" + result.error + "\", fresh said \"" +
                 again.error + "\"");
  if (!result.image)
    return 0;

  const JpegImage& image = *result.image;
  const int w = image.Width(), h = image.Height();
  FUZZ_CHECK(w > 0 && h > 0 && w <= JpegDecoder::kMaxSide && h <= JpegDecoder::kMaxSide &&
                 int64_t{w} * h <= JpegDecoder::kMaxPixels,
             "size out of limits: " + std::to_string(w) + "x" + std::to_string(h));
  FUZZ_CHECK(image.Stride() == w * 4 && image.Pixels() != nullptr, "bad pixel layout");
  FUZZ_CHECK(image.Data() == body, "the body was not kept");
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = image.Pixels() + static_cast<size_t>(y) * image.Stride();
    for (int x = 0; x < w; ++x) {
      FUZZ_CHECK(row[x * 4 + 3] == 0xff, "pixel " + std::to_string(x) + "," + std::to_string(y) +
                                             " not filled in a " + std::to_string(w) + "x" +
                                             std::to_string(h) + " picture");
    }
  }
  const JpegImage& other = *again.image;
  FUZZ_CHECK(other.Width() == w && other.Height() == h &&
                 std::memcmp(other.Pixels(), image.Pixels(), static_cast<size_t>(h) * w * 4) == 0,
             "fresh decoder gave other pixels");

  const DecodeResult reduced = reused.Decode(body, PictureSize{w / 5, h / 3});
  if (!reduced.image)
    return 0;
  const JpegImage& small = *reduced.image;
  const int sw = small.PixelWidth(), sh = small.PixelHeight();
  FUZZ_CHECK(small.Width() == w && small.Height() == h && small.Covers({w / 5, h / 3}) &&
                 sw == ReducedSide(w, small.Reduction()) && small.Stride() == sw * 4,
             "reduced picture of the wrong size");
  for (int y = 0; y < sh; ++y) {
    const uint8_t* row = small.Pixels() + static_cast<size_t>(y) * small.Stride();
    for (int x = 0; x < sw; ++x) {
      FUZZ_CHECK(row[x * 4 + 3] == 0xff,
                 "reduced pixel " + std::to_string(x) + "," + std::to_string(y) + " not filled");
    }
  }
  return 0;
}
