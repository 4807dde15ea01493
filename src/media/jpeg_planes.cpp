#include "media/jpeg_planes.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "media/yuv_layout.h"

namespace orvika {

namespace {

constexpr int kShift = 16;
constexpr double kOne = 1 << kShift;

// JPEG's YCbCr: full range, BT.601.
constexpr double kJpegKr = 0.299;
constexpr double kJpegKb = 0.114;

// 8-bit components, Y full size and both chroma components halved across,
// readable where the format info says (planar, semi-planar or packed alike):
// 4:2:0, or 4:2:2 (down_halved false), whose row pairs are averaged.
bool IsYuv42x(const GstVideoInfo& info, bool& down_halved) {
  if (!IsPlainYuv8(info))
    return false;
  const GstVideoFormatInfo* format = info.finfo;
  if (GST_VIDEO_FORMAT_INFO_W_SUB(format, 0) != 0 || GST_VIDEO_FORMAT_INFO_H_SUB(format, 0) != 0)
    return false;
  const guint down = GST_VIDEO_FORMAT_INFO_H_SUB(format, 1);
  for (int c = 1; c < 3; ++c) {
    if (GST_VIDEO_FORMAT_INFO_W_SUB(format, c) != 1 ||
        GST_VIDEO_FORMAT_INFO_H_SUB(format, c) != down || down > 1)
      return false;
  }
  down_halved = down == 1;
  return true;
}

uint8_t Clamp(int32_t value, int shift) {
  return static_cast<uint8_t>(std::clamp(value >> shift, 0, 255));
}

}  // namespace

// The source's luma and chroma in JPEG's terms, a linear map: luma takes a
// share of both chroma components unless the matrices match, each chroma
// component a share of the other. Luma, most of the bytes, is mapped in
// 16-bit lanes (the compiler does eight or more pixels at once); chroma in
// 16.16 fixed point.
struct JpegPlaneMaker::Factors {
  GstVideoColorimetry colorimetry{};
  bool identity = false;  // full-range BT.601 already: bytes stay as they are
  bool mixes_luma = false;
  // JPEG's luma is Y + ((Y * y_extra + y_offset + share) >> luma_shift),
  // share being y_from_cb * Pb + y_from_cr * Pr; every sum fits 16 bits.
  int luma_shift = 8;
  int16_t y_extra = 0, y_offset = 0, y_from_cb = 0, y_from_cr = 0;
  int32_t cb_from_cb = 0, cb_from_cr = 0, cr_from_cb = 0, cr_from_cr = 0;

  static int32_t Fixed(double value, int shift) {
    return static_cast<int32_t>(std::lround(std::ldexp(value, shift)));
  }

  explicit Factors(const GstVideoColorimetry& c) : colorimetry(c) {
    double kr = kJpegKr;  // BT.601 when the stream does not say
    double kb = kJpegKb;
    gst_video_color_matrix_get_Kr_Kb(c.matrix, &kr, &kb);
    const double kg = 1.0 - kr - kb;
    const bool full = c.range == GST_VIDEO_COLOR_RANGE_0_255;
    const double y_scale = full ? 1.0 : 255.0 / 219.0;
    const double c_scale = full ? 1.0 : 255.0 / 224.0;
    const double black = full ? 0.0 : 16.0;
    // R, G and B from the source's Y, Pb and Pr, then JPEG's Y, Cb and Cr
    // from those: Y' = Y + yb Pb + yr Pr, and so on.
    const double r_from_pr = 2 * (1 - kr);
    const double b_from_pb = 2 * (1 - kb);
    const double g_from_pb = -2 * kb * (1 - kb) / kg;
    const double g_from_pr = -2 * kr * (1 - kr) / kg;
    const double jg = 1.0 - kJpegKr - kJpegKb;
    const double yb = jg * g_from_pb + kJpegKb * b_from_pb;
    const double yr = kJpegKr * r_from_pr + jg * g_from_pr;
    const double cb_scale = 1.0 / (2 * (1 - kJpegKb));
    const double cr_scale = 1.0 / (2 * (1 - kJpegKr));
    mixes_luma = std::abs(yb) > 1e-6 || std::abs(yr) > 1e-6;
    identity = full && !mixes_luma;

    // The finest luma step whose largest sum still fits a 16-bit lane.
    const double share = 128 * (std::abs(yb) + std::abs(yr)) * c_scale;
    const double largest = 255 * (y_scale - 1) + black * y_scale + share + 1;
    while (luma_shift > 0 && std::ldexp(largest, luma_shift) > INT16_MAX)
      --luma_shift;
    y_extra = static_cast<int16_t>(Fixed(y_scale - 1, luma_shift));
    y_offset = static_cast<int16_t>(Fixed(0.5 - black * y_scale, luma_shift));
    y_from_cb = static_cast<int16_t>(Fixed(yb * c_scale, luma_shift));
    y_from_cr = static_cast<int16_t>(Fixed(yr * c_scale, luma_shift));
    cb_from_cb = Fixed((b_from_pb - yb) * cb_scale * c_scale, kShift);
    cb_from_cr = Fixed(-yr * cb_scale * c_scale, kShift);
    cr_from_cb = Fixed(-yb * cr_scale * c_scale, kShift);
    cr_from_cr = Fixed((r_from_pr - yr) * cr_scale * c_scale, kShift);
  }

  bool Fits(const GstVideoColorimetry& c) const {
    return gst_video_colorimetry_is_equal(&colorimetry, &c);
  }
};

namespace {

// One component of a frame: where it starts, how far apart its rows and its
// samples are.
struct Component {
  const uint8_t* data;
  int stride;
  int step;
  const uint8_t* Row(int y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
};

// JPEG's Cb and Cr for one chroma row, from the mean of two source rows (the
// same row twice for 4:2:0). kStep, when not 0, is the samples' distance (1
// planar, 2 semi-planar, 4 packed), fixed so that the compiler can widen the
// loop.
template <int kStep>
void MapChromaRow(const JpegPlaneMaker::Factors& t, const uint8_t* u0, const uint8_t* u1,
                  int u_step, const uint8_t* v0, const uint8_t* v1, int v_step, int width,
                  uint8_t* cb, uint8_t* cr) {
  const int us = kStep > 0 ? kStep : u_step;
  const int vs = kStep > 0 ? kStep : v_step;
  constexpr int32_t kHalf = 1 << kShift;  // a half in the doubled sums' scale
  constexpr int32_t kMiddle = (256 << kShift) + kHalf;
  const int32_t cb_from_cb = t.cb_from_cb, cb_from_cr = t.cb_from_cr;
  const int32_t cr_from_cb = t.cr_from_cb, cr_from_cr = t.cr_from_cr;
  for (int x = 0; x < width; ++x) {
    const int32_t pb = u0[x * us] + u1[x * us] - 256;
    const int32_t pr = v0[x * vs] + v1[x * vs] - 256;
    cb[x] = Clamp(cb_from_cb * pb + cb_from_cr * pr + kMiddle, kShift + 1);
    cr[x] = Clamp(cr_from_cb * pb + cr_from_cr * pr + kMiddle, kShift + 1);
  }
}

void MapChromaRow(const JpegPlaneMaker::Factors& t, const Component& u, const Component& v, int top,
                  int bottom, int width, uint8_t* cb, uint8_t* cr) {
  const uint8_t* u0 = u.Row(top);
  const uint8_t* u1 = u.Row(bottom);
  const uint8_t* v0 = v.Row(top);
  const uint8_t* v1 = v.Row(bottom);
  switch (u.step == v.step ? u.step : 0) {
    case 1:
      return MapChromaRow<1>(t, u0, u1, 1, v0, v1, 1, width, cb, cr);
    case 2:
      return MapChromaRow<2>(t, u0, u1, 2, v0, v1, 2, width, cb, cr);
    case 4:
      return MapChromaRow<4>(t, u0, u1, 4, v0, v1, 4, width, cb, cr);
    default:
      return MapChromaRow<0>(t, u0, u1, u.step, v0, v1, v.step, width, cb, cr);
  }
}

// Each chroma sample's share in the luma of the pixels it covers, for one
// row.
template <int kStep>
void ShareRow(const JpegPlaneMaker::Factors& t, const uint8_t* u, int u_step, const uint8_t* v,
              int v_step, int width, int16_t* share) {
  const int us = kStep > 0 ? kStep : u_step;
  const int vs = kStep > 0 ? kStep : v_step;
  const int16_t from_cb = t.y_from_cb, from_cr = t.y_from_cr;
  for (int x = 0; x < width; ++x) {
    const auto pb = static_cast<int16_t>(u[x * us] - 128);
    const auto pr = static_cast<int16_t>(v[x * vs] - 128);
    share[x] = static_cast<int16_t>(from_cb * pb + from_cr * pr);
  }
}

void ShareRow(const JpegPlaneMaker::Factors& t, const Component& u, const Component& v, int row,
              int width, int16_t* share) {
  switch (u.step == v.step ? u.step : 0) {
    case 1:
      return ShareRow<1>(t, u.Row(row), 1, v.Row(row), 1, width, share);
    case 2:
      return ShareRow<2>(t, u.Row(row), 2, v.Row(row), 2, width, share);
    case 4:
      return ShareRow<4>(t, u.Row(row), 4, v.Row(row), 4, width, share);
    default:
      return ShareRow<0>(t, u.Row(row), u.step, v.Row(row), v.step, width, share);
  }
}

// One luma pixel in JPEG's terms.
inline uint8_t MapLuma(int16_t y, int16_t extra, int16_t offset, int16_t share, int shift) {
  const auto sum = static_cast<int16_t>(y * extra + offset + share);
  return static_cast<uint8_t>(std::clamp(y + (sum >> shift), 0, 255));
}

// One row of JPEG's luma, a pair of pixels per chroma sample; share (one per
// chroma sample) is null where the matrices match. kStep as for chroma.
template <int kStep>
void MapLumaRow(const JpegPlaneMaker::Factors& t, const uint8_t* in, int step, const int16_t* share,
                int width, uint8_t* out) {
  const int s = kStep > 0 ? kStep : step;
  const int16_t extra = t.y_extra;
  const int16_t offset = t.y_offset;
  const int shift = t.luma_shift;
  const int pairs = width / 2;
  if (share) {
    for (int i = 0; i < pairs; ++i) {
      out[2 * i] = MapLuma(in[2 * i * s], extra, offset, share[i], shift);
      out[2 * i + 1] = MapLuma(in[(2 * i + 1) * s], extra, offset, share[i], shift);
    }
  } else {
    for (int x = 0; x < 2 * pairs; ++x)
      out[x] = MapLuma(in[x * s], extra, offset, 0, shift);
  }
  if (width % 2 != 0)
    out[width - 1] = MapLuma(in[(width - 1) * s], extra, offset, share ? share[pairs] : 0, shift);
}

}  // namespace

JpegPlaneMaker::JpegPlaneMaker() = default;
JpegPlaneMaker::~JpegPlaneMaker() = default;

bool JpegPlaneMaker::Make(const VideoFrame& frame, JpegPlanes& planes) {
  if (frame.native == nullptr)
    return false;
  const GstVideoFrame& source = *frame.native;
  bool down_halved = false;
  if (!IsYuv42x(source.info, down_halved))
    return false;
  if (!factors_ || !factors_->Fits(source.info.colorimetry))
    factors_ = std::make_unique<Factors>(source.info.colorimetry);
  const Factors& t = *factors_;

  const int width = GST_VIDEO_FRAME_WIDTH(&source);
  const int height = GST_VIDEO_FRAME_HEIGHT(&source);
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  Component comp[3];
  for (int c = 0; c < 3; ++c) {
    comp[c] = Component{static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&source, c)),
                        GST_VIDEO_FRAME_COMP_STRIDE(&source, c),
                        GST_VIDEO_FRAME_COMP_PSTRIDE(&source, c)};
  }
  planes.width = width;
  planes.height = height;

  // What is JPEG's own already is compressed straight from the frame. The
  // codec reads luma in whole 2x2 blocks, so an odd side needs the padded
  // copies below.
  const bool even = width % 2 == 0 && height % 2 == 0;
  const bool luma_as_is = t.identity && comp[0].step == 1 && even;
  const bool chroma_as_is =
      t.identity && down_halved && comp[1].step == 1 && comp[2].step == 1 && even;

  const int luma_width = 2 * chroma_width;
  if (!luma_as_is)
    luma_.resize(static_cast<size_t>(luma_width) * 2 * chroma_height);
  if (!chroma_as_is) {
    cb_.resize(static_cast<size_t>(chroma_width) * chroma_height);
    cr_.resize(cb_.size());
  }
  shares_.resize(t.mixes_luma ? static_cast<size_t>(chroma_width) : 0);
  int16_t* share = t.mixes_luma ? shares_.data() : nullptr;
  for (int cy = 0; cy < chroma_height; ++cy) {
    // The source rows this chroma row and its two luma rows cover.
    const int top = down_halved ? cy : 2 * cy;
    const int bottom = down_halved ? cy : std::min(2 * cy + 1, height - 1);
    if (!chroma_as_is) {
      MapChromaRow(t, comp[1], comp[2], top, bottom, chroma_width,
                   cb_.data() + static_cast<size_t>(cy) * chroma_width,
                   cr_.data() + static_cast<size_t>(cy) * chroma_width);
    }
    if (luma_as_is)
      continue;
    for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
      const int row = std::min(y, height - 1);
      if (share && (y == 2 * cy || !down_halved))
        ShareRow(t, comp[1], comp[2], down_halved ? cy : row, chroma_width, share);
      uint8_t* out = luma_.data() + static_cast<size_t>(y) * luma_width;
      const uint8_t* in = comp[0].Row(row);
      // Planar and packed luma each get a loop the compiler can widen.
      if (comp[0].step == 1)
        MapLumaRow<1>(t, in, 1, share, width, out);
      else if (comp[0].step == 2)
        MapLumaRow<2>(t, in, 2, share, width, out);
      else
        MapLumaRow<0>(t, in, comp[0].step, share, width, out);
      if (luma_width > width)
        out[width] = out[width - 1];
    }
  }
  planes.planes = {luma_as_is ? comp[0].data : luma_.data(),
                   chroma_as_is ? comp[1].data : cb_.data(),
                   chroma_as_is ? comp[2].data : cr_.data()};
  planes.strides = {luma_as_is ? comp[0].stride : luma_width,
                    chroma_as_is ? comp[1].stride : chroma_width,
                    chroma_as_is ? comp[2].stride : chroma_width};
  return true;
}

}  // namespace orvika
