// Pictures decoded at a reduction that still covers the size they are shown
// at: which reduction, and pixels that match the whole picture averaged down.

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>

#include "jpeg_edit.h"
#include "media/jpeg_image.h"
#include "pixel_compare.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

TEST(ReductionToCoverTest, LargestReductionWhosePixelsStillCoverBothSides) {
  const struct {
    int width, height;
    PictureSize shown;
    int reduction;
  } cases[] = {
      {1920, 1080, {1920, 1080}, 1},
      {1920, 1080, {1921, 100}, 1},  // larger than the picture: all of it
      {1920, 1080, {INT_MAX, INT_MAX}, 1},
      {1920, 1080, {960, 540}, 2},
      {1920, 1080, {961, 540}, 1},
      {1920, 1080, {960, 541}, 1},
      {1920, 1080, {640, 360}, 2},
      {1920, 1080, {320, 240}, 4},  // 480x270 covers it, 240x135 does not
      {1920, 1080, {480, 270}, 4},
      {1920, 1080, {240, 135}, 8},
      {1920, 1080, {1, 1}, 8},
      {1920, 1080, {0, 0}, 8},
      {97, 61, {13, 8}, 8},  // sides rounded up: 97/8 -> 13, 61/8 -> 8
      {97, 61, {14, 8}, 4},
      {1, 1, {1, 1}, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReductionToCover(c.width, c.height, c.shown), c.reduction)
        << c.width << "x" << c.height << " shown at " << c.shown.width << "x" << c.shown.height;
  }
}

struct Kind {
  std::string name;
  int width;
  int height;
  std::function<std::vector<uint8_t>(int, int)> make;
  // The codec repeats the colour planes of some layouts past a reduction
  // instead of interpolating them: they stop there.
  int largest_reduction = 8;
};

std::function<std::vector<uint8_t>(int, int)> Photo(int sampling, bool progressive = false) {
  return [=](int w, int h) { return test::MakePhotoJpeg(w, h, progressive, sampling); };
}

const Kind kKinds[] = {
    {"Baseline", 640, 480, Photo(TJSAMP_420)},
    {"Progressive", 640, 480, Photo(TJSAMP_420, true)},
    // Partial blocks at the right and bottom edges, at every reduction.
    {"BaselineOddSize", 197, 123, Photo(TJSAMP_420)},
    {"ProgressiveOddSize", 197, 123, Photo(TJSAMP_420, true)},
    {"Sampling444", 640, 480, Photo(TJSAMP_444)},
    {"Sampling422", 640, 480, Photo(TJSAMP_422), 4},
    {"Sampling422Progressive", 197, 123, Photo(TJSAMP_422, true), 4},
    {"Sampling440", 640, 480, Photo(TJSAMP_440), 2},
    {"Sampling411", 640, 480, Photo(TJSAMP_411), 1},
    {"Grey", 160, 120, test::MakeGreyJpeg},
    {"Ink", 160, 120, test::MakeInkJpeg},
    {"OddSampling", 96, 64, test::MakeOddSampledPhotoJpeg, 1},
};

void PrintTo(const Kind& kind, std::ostream* out) {
  *out << kind.name;
}

test::PixelView ViewOf(const JpegImage& image) {
  return {image.Pixels(), image.PixelWidth(), image.PixelHeight(), image.Stride()};
}

class ReducedDecodeTest : public testing::TestWithParam<Kind> {};

// Each reduction, asked for by a shown size that needs exactly it, gives the
// whole picture averaged down: within 2 levels per channel on average.
TEST_P(ReducedDecodeTest, EveryReductionMatchesTheWholePictureAveragedDown) {
  const Kind& kind = GetParam();
  const SharedBytes data = test::Share(kind.make(kind.width, kind.height));
  JpegDecoder decoder;
  const DecodeResult whole = decoder.Decode(data);
  ASSERT_NE(whole.image, nullptr) << whole.error;
  ASSERT_EQ(whole.image->Reduction(), 1);

  for (int asked : {1, 2, 4, 8}) {
    SCOPED_TRACE("1/" + std::to_string(asked));
    const PictureSize shown{ReducedSide(kind.width, asked), ReducedSide(kind.height, asked)};
    const DecodeResult reduced = decoder.Decode(data, shown);
    ASSERT_NE(reduced.image, nullptr) << reduced.error;
    const JpegImage& image = *reduced.image;
    const int reduction = std::min(asked, kind.largest_reduction);
    EXPECT_EQ(image.Reduction(), reduction);
    // The picture keeps its own size; only its pixels are fewer.
    EXPECT_EQ(image.Width(), kind.width);
    EXPECT_EQ(image.Height(), kind.height);
    EXPECT_EQ(image.PixelWidth(), ReducedSide(kind.width, reduction));
    EXPECT_EQ(image.PixelHeight(), ReducedSide(kind.height, reduction));
    EXPECT_EQ(image.Stride(), image.PixelWidth() * 4);
    EXPECT_EQ(image.Data().get(), data.get());
    EXPECT_TRUE(image.Covers(shown));
    for (int y = 0; y < image.PixelHeight(); ++y) {
      for (int x = 0; x < image.PixelWidth(); ++x)
        ASSERT_EQ(image.Pixels()[static_cast<size_t>(y) * image.Stride() + x * 4 + 3], 0xff);
    }
    const test::Reduced expected = test::BoxReduce(ViewOf(*whole.image), reduction);
    EXPECT_LE(test::WorstChannelMeanDifference(ViewOf(image), expected.View()), 2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReducedDecodeTest, testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param.name; });

TEST(ReducedDecodeTest, APictureCoversOnlyWhatItsReductionReaches) {
  JpegDecoder decoder;
  const DecodeResult result =
      decoder.Decode(test::Share(test::MakePhotoJpeg(640, 480)), PictureSize{150, 110});
  ASSERT_NE(result.image, nullptr) << result.error;
  const JpegImage& image = *result.image;
  EXPECT_EQ(image.Reduction(), 4);
  EXPECT_EQ(image.PixelWidth(), 160);
  EXPECT_EQ(image.PixelHeight(), 120);
  EXPECT_TRUE(image.Covers({160, 120}));
  EXPECT_TRUE(image.Covers({20, 20}));  // a smaller window: more than enough
  EXPECT_FALSE(image.Covers({161, 120}));
  EXPECT_FALSE(image.Covers({640, 480}));
}

TEST(JpegImageTest, OnlyTheDecoderReductionsAreAccepted) {
  for (int reduction : {0, 3, 16, -2}) {
    EXPECT_THROW(JpegImage(nullptr, 8, 8, reduction, std::make_unique<uint8_t[]>(256)),
                 std::invalid_argument)
        << reduction;
  }
}

}  // namespace
}  // namespace orvika
