// Frames kept in their decoder's format, turned into RGB at the size needed:
// hand-made I420 frames with known colours, rendered, copied and encoded.

#include "media/frame_renderer.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/jpeg_encoder.h"
#include "media/jpeg_image.h"
#include "owned_video_frame.h"

namespace orvika::test {
namespace {

struct Yuv {
  uint8_t y, u, v;
};
struct Rgb {
  int r, g, b;
};

// Video-range BT.601 values of four colours and what they are in RGB.
constexpr Yuv kRedYuv{81, 90, 240};
constexpr Yuv kGreenYuv{145, 54, 34};
constexpr Yuv kBlueYuv{41, 240, 110};
constexpr Yuv kWhiteYuv{235, 128, 128};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kWhite{255, 255, 255};

// The four quadrants' values, top left, top right, bottom left, bottom right.
struct Palette {
  Yuv top_left = kRedYuv, top_right = kGreenYuv, bottom_left = kBlueYuv, bottom_right = kWhiteYuv;
};

// A frame of four flat quadrants (red green / blue white unless told) in a
// decoder's format and colorimetry, mapped as a decoder's frame is for as
// long as the test holds it.
class QuadFrame {
 public:
  // By default what a decoder states for standard-definition video.
  QuadFrame(int width, int height, GstVideoFormat format = GST_VIDEO_FORMAT_I420,
            const char* colorimetry = "bt601", Palette palette = {})
      : palette_(palette), owned_(InfoOf(width, height, format, colorimetry)) {
    for (int c = 0; c < 3; ++c)
      Fill(c);
  }
  const VideoFrame& Frame() const { return owned_.Frame(); }

 private:
  static GstVideoInfo InfoOf(int width, int height, GstVideoFormat format,
                             const char* colorimetry) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, width, height);
    EXPECT_TRUE(gst_video_colorimetry_from_string(&info.colorimetry, colorimetry)) << colorimetry;
    return info;
  }

  void Fill(int comp) {
    GstVideoFrame& mapped = owned_.Mapped();
    auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&mapped, comp));
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&mapped, comp);
    const int pstride = GST_VIDEO_FRAME_COMP_PSTRIDE(&mapped, comp);
    const int depth = GST_VIDEO_FRAME_COMP_DEPTH(&mapped, comp);
    const int width = GST_VIDEO_FRAME_COMP_WIDTH(&mapped, comp);
    const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, comp);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool right = x >= width / 2;
        const bool bottom = y >= height / 2;
        const Yuv& c = bottom ? (right ? palette_.bottom_right : palette_.bottom_left)
                              : (right ? palette_.top_right : palette_.top_left);
        const uint8_t value = comp == 0 ? c.y : comp == 1 ? c.u : c.v;
        uint8_t* at = data + y * stride + x * pstride;
        if (depth == 8) {
          *at = value;
        } else {
          const uint16_t wide = static_cast<uint16_t>(value << (depth - 8));
          std::memcpy(at, &wide, 2);
        }
      }
    }
  }

  Palette palette_;
  OwnedVideoFrame owned_;
};

// Within rounding of the conversion.
::testing::AssertionResult Near(Rgb actual, Rgb expected) {
  if (std::abs(actual.r - expected.r) <= 6 && std::abs(actual.g - expected.g) <= 6 &&
      std::abs(actual.b - expected.b) <= 6)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << actual.r << "," << actual.g << "," << actual.b << " expected " << expected.r
         << "," << expected.g << "," << expected.b;
}

Rgb Rgb24At(const std::vector<uint8_t>& rows, int stride, int x, int y) {
  const uint8_t* p = rows.data() + y * stride + x * 3;
  return {p[0], p[1], p[2]};
}

Rgb Xrgb32At(const std::vector<uint8_t>& rows, int stride, int x, int y) {
  uint32_t word;
  std::memcpy(&word, rows.data() + y * stride + x * 4, 4);
  return {static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF),
          static_cast<int>(word & 0xFF)};
}

struct Target {
  const char* name;
  int width, height, stride;
  FrameRenderer::Layout layout;
};

class RenderTargets : public ::testing::TestWithParam<Target> {};

// Stretched and shrunk, in both layouts, with rows longer than the picture:
// each quadrant lands where it belongs and the bytes past a row stay as they
// were.
TEST_P(RenderTargets, QuadrantsLandWhereTheyBelong) {
  const Target& t = GetParam();
  QuadFrame quad(16, 8);
  FrameRenderer renderer;
  std::vector<uint8_t> rows(static_cast<size_t>(t.stride) * t.height, 0xAB);
  ASSERT_TRUE(renderer.Render(quad.Frame(), rows.data(), t.width, t.height, t.stride, t.layout));
  auto at = [&](int x, int y) {
    return t.layout == FrameRenderer::Layout::Rgb24 ? Rgb24At(rows, t.stride, x, y)
                                                    : Xrgb32At(rows, t.stride, x, y);
  };
  const int right = t.width - 1;
  const int bottom = t.height - 1;
  EXPECT_TRUE(Near(at(0, 0), kRed));
  EXPECT_TRUE(Near(at(right, 0), kGreen));
  EXPECT_TRUE(Near(at(0, bottom), kBlue));
  EXPECT_TRUE(Near(at(right, bottom), kWhite));
  const int row_bytes = t.width * (t.layout == FrameRenderer::Layout::Rgb24 ? 3 : 4);
  for (int y = 0; y < t.height; ++y) {
    for (int x = row_bytes; x < t.stride; ++x)
      ASSERT_EQ(rows[y * t.stride + x], 0xAB) << "row " << y << " byte " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTargets,
    ::testing::Values(Target{"StretchedXrgb", 64, 30, 64 * 4 + 12, FrameRenderer::Layout::Xrgb32},
                      Target{"ShrunkRgb", 4, 2, 4 * 3 + 5, FrameRenderer::Layout::Rgb24},
                      Target{"SameSizeRgb", 16, 8, 16 * 3, FrameRenderer::Layout::Rgb24}),
    [](const auto& info) { return std::string(info.param.name); });

// What decoders give: planar, semi-planar and packed 8-bit YUV, and 10-bit
// YUV, which takes the general converter.
TEST(FrameRenderer, EveryDecoderFormatShowsTheSameColours) {
  for (GstVideoFormat format :
       {GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_YV12, GST_VIDEO_FORMAT_NV12, GST_VIDEO_FORMAT_YUY2,
        GST_VIDEO_FORMAT_Y444, GST_VIDEO_FORMAT_I420_10LE}) {
    SCOPED_TRACE(gst_video_format_to_string(format));
    QuadFrame quad(16, 8, format);
    FrameRenderer renderer;
    std::vector<uint8_t> rows(40 * 4 * 20);
    ASSERT_TRUE(
        renderer.Render(quad.Frame(), rows.data(), 40, 20, 40 * 4, FrameRenderer::Layout::Xrgb32));
    EXPECT_TRUE(Near(Xrgb32At(rows, 160, 0, 0), kRed));
    EXPECT_TRUE(Near(Xrgb32At(rows, 160, 39, 0), kGreen));
    EXPECT_TRUE(Near(Xrgb32At(rows, 160, 0, 19), kBlue));
    EXPECT_TRUE(Near(Xrgb32At(rows, 160, 39, 19), kWhite));
    EXPECT_TRUE(Near(Xrgb32At(rows, 160, 15, 5), kRed));
    EXPECT_TRUE(Near(Xrgb32At(rows, 160, 24, 14), kWhite));
  }
}

// The YUV a camera sends for rgb under a colour matrix (kr, kb) and range.
Yuv Encoded(Rgb rgb, double kr, double kb, bool full_range) {
  const double r = rgb.r / 255.0, g = rgb.g / 255.0, b = rgb.b / 255.0;
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  const double pb = (b - y) / (2 * (1 - kb));
  const double pr = (r - y) / (2 * (1 - kr));
  const auto level = [](double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  };
  if (full_range)
    return {level(y * 255), level(128 + pb * 255), level(128 + pr * 255)};
  return {level(16 + y * 219), level(128 + pb * 224), level(128 + pr * 224)};
}

// HD cameras send BT.709, and some send full range (JPEG-style) values: the
// renderer follows what the frame states; a matrix or range taken wrongly is
// 10-40 levels off.
TEST(FrameRenderer, FollowsTheFramesColourMatrixAndRange) {
  const struct {
    const char* colorimetry;  // range:matrix:transfer:primaries, as caps state it
    double kr, kb;
    bool full_range;
  } cases[] = {
      {"bt601", 0.299, 0.114, false},
      {"bt709", 0.2126, 0.0722, false},
      {"1:4:0:0", 0.299, 0.114, true},    // full-range BT.601, as MJPEG decoders give
      {"1:3:5:1", 0.2126, 0.0722, true},  // full-range BT.709
  };
  // Unsaturated too: a saturated colour clips and hides a range taken wrongly.
  const Rgb brown{160, 80, 40};
  const Rgb dark_grey{40, 40, 40};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colorimetry);
    const Palette palette{
        Encoded(kRed, c.kr, c.kb, c.full_range), Encoded(kBlue, c.kr, c.kb, c.full_range),
        Encoded(brown, c.kr, c.kb, c.full_range), Encoded(dark_grey, c.kr, c.kb, c.full_range)};
    QuadFrame quad(16, 8, GST_VIDEO_FORMAT_I420, c.colorimetry, palette);
    FrameRenderer renderer;
    std::vector<uint8_t> rows(16 * 3 * 8);
    ASSERT_TRUE(
        renderer.Render(quad.Frame(), rows.data(), 16, 8, 16 * 3, FrameRenderer::Layout::Rgb24));
    EXPECT_TRUE(Near(Rgb24At(rows, 48, 2, 2), kRed));
    EXPECT_TRUE(Near(Rgb24At(rows, 48, 13, 2), kBlue));
    EXPECT_TRUE(Near(Rgb24At(rows, 48, 2, 6), brown));
    EXPECT_TRUE(Near(Rgb24At(rows, 48, 13, 6), dark_grey));
  }
}

// One renderer serves a window that changes size and a frame that changes
// format: every render follows the target and frame it is given now.
TEST(FrameRenderer, FollowsEachNewSizeAndFrame) {
  QuadFrame small(8, 4);
  QuadFrame large(32, 16, GST_VIDEO_FORMAT_I420_10LE);
  FrameRenderer renderer;
  for (const auto& [frame, width] :
       {std::pair{&small, 40}, std::pair{&small, 6}, std::pair{&large, 6}, std::pair{&large, 50}}) {
    std::vector<uint8_t> rows(static_cast<size_t>(width) * 3 * 4, 0);
    ASSERT_TRUE(renderer.Render(frame->Frame(), rows.data(), width, 4, width * 3,
                                FrameRenderer::Layout::Rgb24));
    EXPECT_TRUE(Near(Rgb24At(rows, width * 3, width - 1, 0), kGreen)) << width;
    EXPECT_TRUE(Near(Rgb24At(rows, width * 3, 0, 3), kBlue)) << width;
  }
}

TEST(FrameRenderer, RefusesWhatItCannotDraw) {
  QuadFrame quad(8, 4);
  FrameRenderer renderer;
  std::vector<uint8_t> rows(8 * 4 * 4);
  const uint8_t rgb[3] = {1, 2, 3};
  EXPECT_FALSE(renderer.Render(VideoFrame{1, 1, 3, rgb}, rows.data(), 8, 4, 32,
                               FrameRenderer::Layout::Xrgb32));
  EXPECT_FALSE(renderer.Render(quad.Frame(), rows.data(), 0, 4, 32, FrameRenderer::Layout::Xrgb32));
  EXPECT_FALSE(renderer.Render(quad.Frame(), nullptr, 8, 4, 32, FrameRenderer::Layout::Xrgb32));
}

// What a frame grab and the snapshot server see: the frame at its own size,
// in RGB; and a JPEG of it.
TEST(FrameRenderer, CopiesAndEncodesAtTheFramesOwnSize) {
  QuadFrame quad(32, 16);
  FrameRenderer renderer;
  Bitmap bitmap;
  renderer.Copy(quad.Frame(), bitmap);
  ASSERT_EQ(bitmap.width, 32);
  ASSERT_EQ(bitmap.height, 16);
  EXPECT_TRUE(Near(Rgb24At(bitmap.pixels, 96, 0, 0), kRed));
  EXPECT_TRUE(Near(Rgb24At(bitmap.pixels, 96, 31, 15), kWhite));

  JpegEncoder encoder;
  const ByteBuffer jpeg = encoder.Encode(quad.Frame());
  const DecodeResult decoded = JpegDecoder().Decode(std::make_shared<const ByteBuffer>(jpeg));
  ASSERT_TRUE(decoded.image) << decoded.error;
  ASSERT_EQ(decoded.image->Width(), 32);
  ASSERT_EQ(decoded.image->Height(), 16);
  const std::vector<uint8_t> pixels(decoded.image->Pixels(),
                                    decoded.image->Pixels() + decoded.image->Stride() * 16);
  // Inside a quadrant, away from the edges JPEG blurs.
  EXPECT_TRUE(Near(Xrgb32At(pixels, decoded.image->Stride(), 4, 4), kRed));
  EXPECT_TRUE(Near(Xrgb32At(pixels, decoded.image->Stride(), 28, 12), kWhite));
}

}  // namespace
}  // namespace orvika::test
