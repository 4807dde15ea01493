// Devices' and decoders' 4:2:0 and 4:2:2 frames encoded from their own planes: the colours of the
// JPEG a client is served, against the colours meant and against the JPEG
// made through an RGB picture, for each range and matrix a camera may send.

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "largest_allocation.h"
#include "media/frame_renderer.h"
#include "media/jpeg_encoder.h"
#include "media/jpeg_image.h"
#include "owned_video_frame.h"

namespace orvika::test {
namespace {

struct Rgb {
  int r, g, b;
};

struct Colorimetry {
  const char* name;
  GstVideoColorMatrix matrix;
  GstVideoColorRange range;
};

// What a camera sends for rgb in its matrix and range.
void ToYuv(Rgb rgb, const Colorimetry& c, uint8_t& y, uint8_t& u, uint8_t& v) {
  double kr = 0, kb = 0;
  gst_video_color_matrix_get_Kr_Kb(c.matrix, &kr, &kb);
  const double r = rgb.r / 255.0, g = rgb.g / 255.0, b = rgb.b / 255.0;
  const double luma = kr * r + (1 - kr - kb) * g + kb * b;
  const double pb = (b - luma) / (2 * (1 - kb));
  const double pr = (r - luma) / (2 * (1 - kr));
  const bool full = c.range == GST_VIDEO_COLOR_RANGE_0_255;
  auto byte = [](double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
  };
  y = byte(full ? luma * 255 : 16 + luma * 219);
  u = byte(128 + pb * (full ? 255 : 224));
  v = byte(128 + pr * (full ? 255 : 224));
}

GstVideoInfo InfoOf(int width, int height, GstVideoFormat format, const Colorimetry& c) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format, width, height);
  info.colorimetry.matrix = c.matrix;
  info.colorimetry.range = c.range;
  return info;
}

// A decoder's frame, mapped for as long as the test holds it; each pixel's
// colour comes from paint(x, y).
class YuvFrame {
 public:
  template <typename Paint>
  YuvFrame(int width, int height, GstVideoFormat format, const Colorimetry& c, Paint paint)
      : owned_(InfoOf(width, height, format, c)) {
    GstVideoFrame& mapped = owned_.Mapped();
    for (int comp = 0; comp < 3; ++comp) {
      auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&mapped, comp));
      const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&mapped, comp);
      const int pstride = GST_VIDEO_FRAME_COMP_PSTRIDE(&mapped, comp);
      const int across = GST_VIDEO_FORMAT_INFO_W_SUB(mapped.info.finfo, comp);
      const int down = GST_VIDEO_FORMAT_INFO_H_SUB(mapped.info.finfo, comp);
      for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, comp); ++y) {
        for (int x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(&mapped, comp); ++x) {
          uint8_t yuv[3];
          ToYuv(paint(x << across, y << down), c, yuv[0], yuv[1], yuv[2]);
          data[y * stride + x * pstride] = yuv[comp];
        }
      }
    }
  }
  const VideoFrame& Frame() const { return owned_.Frame(); }

 private:
  OwnedVideoFrame owned_;
};

SharedJpeg Decode(const ByteBuffer& jpeg) {
  DecodeResult decoded = JpegDecoder().Decode(std::make_shared<const ByteBuffer>(jpeg));
  EXPECT_TRUE(decoded.image) << decoded.error;
  return decoded.image;
}

Rgb At(const JpegImage& image, int x, int y) {
  uint32_t pixel = 0;
  std::memcpy(&pixel, image.Pixels() + y * image.Stride() + x * 4, 4);
  return Rgb{static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
             static_cast<int>(pixel & 0xff)};
}

::testing::AssertionResult Near(Rgb actual, Rgb expected, int tolerance) {
  if (std::abs(actual.r - expected.r) <= tolerance &&
      std::abs(actual.g - expected.g) <= tolerance && std::abs(actual.b - expected.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got " << actual.r << "," << actual.g << "," << actual.b << " expected " << expected.r
         << "," << expected.g << "," << expected.b;
}

// What the served JPEG was before frames were encoded from their planes:
// the frame drawn as RGB, then encoded.
ByteBuffer ThroughRgb(const VideoFrame& frame) {
  FrameRenderer renderer;
  Bitmap bitmap;
  renderer.Copy(frame, bitmap);
  return JpegEncoder().Encode(bitmap);
}

const Colorimetry kColorimetries[] = {
    {"VideoRangeBt709", GST_VIDEO_COLOR_MATRIX_BT709, GST_VIDEO_COLOR_RANGE_16_235},
    {"VideoRangeBt601", GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_COLOR_RANGE_16_235},
    {"FullRangeBt709", GST_VIDEO_COLOR_MATRIX_BT709, GST_VIDEO_COLOR_RANGE_0_255},
    {"FullRangeBt601", GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_COLOR_RANGE_0_255},
};

struct Case {
  Colorimetry colorimetry;
  GstVideoFormat format;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.colorimetry.name << " " << gst_video_format_to_string(c.format);
}

// Planar, semi-planar and packed; 4:2:0 as decoders give it, 4:2:2 as
// webcams send it.
constexpr GstVideoFormat kFormats[] = {GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_NV12,
                                       GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_UYVY,
                                       GST_VIDEO_FORMAT_Y42B};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Colorimetry& c : kColorimetries) {
    for (GstVideoFormat format : kFormats)
      cases.push_back(Case{c, format});
  }
  return cases;
}

class YuvEncodeTest : public testing::TestWithParam<Case> {
 protected:
  // Frames are made in GStreamer buffers, which need its allocator.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(YuvEncodeTest, ServedColoursAreTheCamerasAndMatchTheRgbRoute) {
  const Case& c = GetParam();
  // Eight flat bars of saturated and mid colours, 16 pixels wide (whole
  // JPEG blocks, so edges do not bleed into the middles looked at).
  const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                      {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {96, 64, 32}};
  const YuvFrame frame(128, 32, c.format, c.colorimetry,
                       [&](int x, int) { return bars[std::min(x / 16, 7)]; });
  JpegEncoder encoder;
  const SharedJpeg served = Decode(encoder.Encode(frame.Frame()));
  const SharedJpeg before = Decode(ThroughRgb(frame.Frame()));
  ASSERT_TRUE(served && before);
  ASSERT_EQ(served->Width(), 128);
  ASSERT_EQ(served->Height(), 32);
  for (int bar = 0; bar < 8; ++bar) {
    const int x = bar * 16 + 8;
    EXPECT_TRUE(Near(At(*served, x, 16), bars[bar], 4)) << "bar " << bar;
    EXPECT_TRUE(Near(At(*served, x, 16), At(*before, x, 16), 3)) << "bar " << bar;
  }
}

TEST_P(YuvEncodeTest, APhotoLikeFrameMatchesTheRgbRoute) {
  const Case& c = GetParam();
  // Smooth gradients in every channel, of an odd size.
  const int width = 161, height = 91;
  const YuvFrame frame(width, height, c.format, c.colorimetry, [&](int x, int y) {
    return Rgb{30 + x * 190 / width, 20 + y * 200 / height, 200 - (x + y) * 150 / (width + height)};
  });
  JpegEncoder encoder;
  const SharedJpeg served = Decode(encoder.Encode(frame.Frame()));
  const SharedJpeg before = Decode(ThroughRgb(frame.Frame()));
  ASSERT_TRUE(served && before);
  ASSERT_EQ(served->Width(), width);
  ASSERT_EQ(served->Height(), height);
  double total = 0;
  int worst = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb a = At(*served, x, y), b = At(*before, x, y);
      for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) {
        total += std::abs(d);
        worst = std::max(worst, std::abs(d));
      }
    }
  }
  EXPECT_LE(total / (3.0 * width * height), 1.0);
  EXPECT_LE(worst, 8);
}

// Frames with a chroma row per pixel row.
class Yuv422EncodeTest : public YuvEncodeTest {};

// Rows of alternate colours, an odd number of them: JPEG's 4:2:0 chroma is
// the mean of each pair, as the encoder makes it from an RGB picture, the
// last row alone.
TEST_P(Yuv422EncodeTest, ChromaOfRowPairsIsTheirMeanAsTheRgbRouteMakesIt) {
  const Case& c = GetParam();
  const Rgb rows[] = {{230, 40, 40}, {40, 60, 230}, {40, 200, 60}};
  const int width = 64, height = 33;
  const YuvFrame frame(width, height, c.format, c.colorimetry,
                       [&](int, int y) { return rows[y % 3]; });
  JpegEncoder encoder;
  const SharedJpeg served = Decode(encoder.Encode(frame.Frame()));
  const SharedJpeg before = Decode(ThroughRgb(frame.Frame()));
  ASSERT_TRUE(served && before);
  for (int y = 0; y < height; ++y) {
    for (int x = 8; x < width - 8; x += 8)
      EXPECT_TRUE(Near(At(*served, x, y), At(*before, x, y), 12)) << x << "," << y;
  }
}

TEST_P(YuvEncodeTest, NoRgbPictureIsMadeOnTheWay) {
  const Case& c = GetParam();
  const YuvFrame frame(640, 480, c.format, c.colorimetry, [](int x, int y) {
    return Rgb{x % 256, y % 256, (x + y) % 256};
  });
  JpegEncoder encoder;
  ResetLargestAllocation();
  const ByteBuffer jpeg = encoder.Encode(frame.Frame());
  EXPECT_FALSE(jpeg.empty());
  // An RGB picture of the frame would be 640 x 480 x 3 bytes.
  EXPECT_LT(LargestAllocation(), size_t{640} * 480 * 3);
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.colorimetry.name) + gst_video_format_to_string(info.param.format);
}

INSTANTIATE_TEST_SUITE_P(Colorimetries, YuvEncodeTest, testing::ValuesIn(Cases()), CaseName);

std::vector<Case> Cases422() {
  std::vector<Case> cases;
  for (const Case& c : Cases()) {
    if (GST_VIDEO_FORMAT_INFO_H_SUB(gst_video_format_get_info(c.format), 1) == 0)
      cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Colorimetries, Yuv422EncodeTest, testing::ValuesIn(Cases422()), CaseName);

}  // namespace
}  // namespace orvika::test
