// Whole, well-formed JPEGs of every kind a camera may send.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "jpeg_edit.h"
#include "media/jpeg_image.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

// Stride is in bytes and a pixel takes four. The memcpy reads them as one integer without needing
// the address to be aligned; the tests take alpha from the top byte and blue from the lowest.
uint32_t PixelAt(const JpegImage& image, int x, int y) {
  uint32_t value;
  std::memcpy(&value, image.Pixels() + static_cast<size_t>(y) * image.Stride() + x * 4, 4);
  return value;
}

int Channel(uint32_t colour, int shift) {
  return (colour >> shift) & 0xff;
}

// Largest difference of the red, green and blue channels.
int ColourDistance(uint32_t a, uint32_t b) {
  // The top byte is left out. For 0x102030 and 0x10262c the channels differ by 0, 6 and 4, so the
  // result is 6.
  int worst = 0;
  for (int shift : {0, 8, 16})
    worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

// The weights add up to 1000 and the 500 rounds to nearest. Pure red gives (299 * 255 + 500) /
// 1000 = 76, so 0x4c4c4c.
uint32_t AsGrey(uint32_t rgb) {
  const int luma =
      (299 * Channel(rgb, 16) + 587 * Channel(rgb, 8) + 114 * Channel(rgb, 0) + 500) / 1000;
  return luma << 16 | luma << 8 | luma;
}

struct Kind {
  std::string name;
  int width;
  int height;
  std::function<std::vector<uint8_t>(int, int)> make;
  // Maps the colour that was drawn to the one the decoded picture should show, since a grey file
  // cannot give the colours back.
  std::function<uint32_t(uint32_t)> expected;  // from the pattern colour
};

uint32_t Same(uint32_t rgb) {
  return rgb;
}

// Each row becomes one test, and its name becomes part of the test's name, so names must be unique
// and hold only letters, digits or underscores.
const Kind kKinds[] = {
    {"Baseline", 320, 240, [](int w, int h) { return test::MakeTestJpeg(w, h); }, Same},
    {"Progressive", 320, 240, [](int w, int h) { return test::MakeTestJpeg(w, h, 90, true); },
     Same},
    // Sizes that are no multiple of the 16x16 block leave partial blocks at
    // the right and bottom edges.
    {"BaselineOddSize", 97, 61, [](int w, int h) { return test::MakeTestJpeg(w, h); }, Same},
    {"ProgressiveOddSize", 97, 61, [](int w, int h) { return test::MakeTestJpeg(w, h, 90, true); },
     Same},
    {"Grey", 160, 120, test::MakeGreyJpeg, AsGrey},
    {"Ink", 160, 120, test::MakeInkJpeg, Same},
    {"OddSampling", 96, 64, test::MakeOddSampledJpeg, Same},
    {"OnePixel", 1, 1, [](int w, int h) { return test::MakeTestJpeg(w, h); }, Same},
};

// GoogleTest finds this overload by argument type and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.name;
}

class JpegKindTest : public testing::TestWithParam<Kind> {};

TEST_P(JpegKindTest, DecodesWholePictureAtFullSize) {
  const Kind& kind = GetParam();
  const SharedBytes data = test::Share(kind.make(kind.width, kind.height));
  JpegDecoder decoder;

  const DecodeResult result = decoder.Decode(data);

  ASSERT_NE(result.image, nullptr) << result.error;
  EXPECT_TRUE(result.error.empty());
  const JpegImage& image = *result.image;
  EXPECT_FALSE(image.Empty());
  EXPECT_EQ(image.Width(), kind.width);
  EXPECT_EQ(image.Height(), kind.height);
  EXPECT_EQ(image.Stride(), kind.width * 4);
  // The bytes as received, not a copy.
  EXPECT_EQ(image.Data().get(), data.get());

  for (int y = 0; y < kind.height; ++y) {
    for (int x = 0; x < kind.width; ++x) {
      // ASSERT stops at the first pixel that is not opaque; EXPECT could report up to 76800
      // failures for a 320x240 picture.
      ASSERT_EQ(PixelAt(image, x, y) >> 24, 0xffu) << "x=" << x << " y=" << y;
    }
  }
  const int w = kind.width, h = kind.height;
  // Samples four points a quarter of the way in from the edges, such as (80, 60) and (240, 180)
  // for 320x240. For the one-pixel picture all four fall on (0, 0). JPEG is lossy, hence the
  // allowance of 10 per channel.
  for (const auto& [x, y] :
       {std::pair{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}}) {
    const uint32_t want = kind.expected(test::PatternColour(x, y, w, h));
    const uint32_t got = PixelAt(image, x, y);
    EXPECT_LE(ColourDistance(got, want), 10) << std::hex << "at " << std::dec << x << "," << y
                                             << " got " << std::hex << got << " want " << want;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegKindTest, testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param.name; });

TEST(JpegDecoderTest, OneDecoderServesManyPicturesInTurn) {
  JpegDecoder decoder;
  // The sizes grow, shrink and return to the first, so anything the decoder keeps from one picture
  // must not leak into the next.
  for (const auto& [w, h] : {std::pair{64, 48}, {200, 100}, {16, 16}, {64, 48}}) {
    const DecodeResult result = decoder.Decode(test::Share(test::MakeTestJpeg(w, h)));
    ASSERT_NE(result.image, nullptr) << result.error;
    EXPECT_EQ(result.image->Width(), w);
    EXPECT_EQ(result.image->Height(), h);
  }
}

TEST(JpegImageTest, PixelVectorMustMatchTheSize) {
  // 2x2 pixels of four bytes need 16 bytes, so 15 are refused.
  EXPECT_THROW(JpegImage(nullptr, 2, 2, std::vector<uint8_t>(15)), std::invalid_argument);
  const JpegImage image(nullptr, 2, 1, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(image.Pixels()[7], 8);
}

}  // namespace
}  // namespace orvika
