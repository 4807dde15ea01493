#include "media/jpeg_planes.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>

#include "media/yuv_layout.h"

namespace orvika {

namespace {

constexpr int kShift = 16;
constexpr double kOne = 1 << kShift;

// JPEG's YCbCr: full range, BT.601.
constexpr double kJpegKr = 0.299;
constexpr double kJpegKb = 0.114;

// 8-bit components, Y full size and both chroma components halved each way,
// readable where the format info says (planar or semi-planar alike).
bool IsYuv420(const GstVideoInfo& info) {
  if (!IsPlainYuv8(info))
    return false;
  const GstVideoFormatInfo* format = info.finfo;
  for (int c = 0; c < 3; ++c) {
    const guint sub = c == 0 ? 0 : 1;
    if (GST_VIDEO_FORMAT_INFO_W_SUB(format, c) != sub ||
        GST_VIDEO_FORMAT_INFO_H_SUB(format, c) != sub)
      return false;
  }
  return true;
}

uint8_t Clamp(int32_t value) {
  return static_cast<uint8_t>(std::clamp(value >> kShift, 0, 255));
}

}  // namespace

// The source's luma and chroma in JPEG's terms, a linear map in 16.16 fixed
// point: luma takes a share of both chroma components unless the matrices
// match, each chroma component a share of the other. Plain multiplies rather
// than lookups, so the compiler can do many pixels at once.
struct JpegPlaneMaker::Factors {
  GstVideoColorimetry colorimetry{};
  bool identity = false;  // full-range BT.601 already: bytes stay as they are
  bool mixes_luma = false;
  int32_t y_offset = 0;
  int32_t y_from_y = 0, y_from_cb = 0, y_from_cr = 0;
  int32_t cb_from_cb = 0, cb_from_cr = 0, cr_from_cb = 0, cr_from_cr = 0;

  static int32_t Fixed(double value) { return static_cast<int32_t>(std::lround(value * kOne)); }

  explicit Factors(const GstVideoColorimetry& c) : colorimetry(c) {
    double kr = kJpegKr;  // BT.601 when the stream does not say
    double kb = kJpegKb;
    gst_video_color_matrix_get_Kr_Kb(c.matrix, &kr, &kb);
    const double kg = 1.0 - kr - kb;
    const bool full = c.range == GST_VIDEO_COLOR_RANGE_0_255;
    const double y_scale = full ? 1.0 : 255.0 / 219.0;
    const double c_scale = full ? 1.0 : 255.0 / 224.0;
    y_offset = full ? 0 : 16;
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
    y_from_y = Fixed(y_scale);
    y_from_cb = Fixed(yb * c_scale);
    y_from_cr = Fixed(yr * c_scale);
    cb_from_cb = Fixed((b_from_pb - yb) * cb_scale * c_scale);
    cb_from_cr = Fixed(-yr * cb_scale * c_scale);
    cr_from_cb = Fixed(-yb * cr_scale * c_scale);
    cr_from_cr = Fixed((r_from_pr - yr) * cr_scale * c_scale);
  }

  bool Fits(const GstVideoColorimetry& c) const {
    return gst_video_colorimetry_is_equal(&colorimetry, &c);
  }
};

JpegPlaneMaker::JpegPlaneMaker() = default;
JpegPlaneMaker::~JpegPlaneMaker() = default;

bool JpegPlaneMaker::Make(const VideoFrame& frame, JpegPlanes& planes) {
  if (frame.native == nullptr)
    return false;
  const GstVideoFrame& source = *frame.native;
  if (!IsYuv420(source.info))
    return false;
  if (!factors_ || !factors_->Fits(source.info.colorimetry))
    factors_ = std::make_unique<Factors>(source.info.colorimetry);
  const Factors& t = *factors_;

  const int width = GST_VIDEO_FRAME_WIDTH(&source);
  const int height = GST_VIDEO_FRAME_HEIGHT(&source);
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const uint8_t* data[3];
  int stride[3];
  int pstride[3];
  for (int c = 0; c < 3; ++c) {
    data[c] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&source, c));
    stride[c] = GST_VIDEO_FRAME_COMP_STRIDE(&source, c);
    pstride[c] = GST_VIDEO_FRAME_COMP_PSTRIDE(&source, c);
  }
  planes.width = width;
  planes.height = height;

  // Already JPEG's own and planar: compressed straight from the frame. The
  // codec reads luma in whole 2x2 blocks, so an odd side needs the padded
  // copy below.
  if (t.identity && pstride[1] == 1 && pstride[2] == 1 && width % 2 == 0 && height % 2 == 0) {
    planes.planes = {data[0], data[1], data[2]};
    planes.strides = {stride[0], stride[1], stride[2]};
    return true;
  }

  // Luma as the codec reads it: whole 2x2 blocks, an odd last column or row
  // repeated.
  const int luma_width = 2 * chroma_width;
  const int luma_height = 2 * chroma_height;
  luma_.resize(static_cast<size_t>(luma_width) * luma_height);
  cb_.resize(static_cast<size_t>(chroma_width) * chroma_height);
  cr_.resize(cb_.size());
  // Each luma pixel's share of its chroma, a row of them per chroma row.
  luma_from_chroma_.assign(static_cast<size_t>(luma_width), 0);
  constexpr int32_t kHalf = 1 << (kShift - 1);
  constexpr int32_t kChromaMiddle = (128 << kShift) + kHalf;
  for (int cy = 0; cy < chroma_height; ++cy) {
    const uint8_t* u = data[1] + static_cast<ptrdiff_t>(cy) * stride[1];
    const uint8_t* v = data[2] + static_cast<ptrdiff_t>(cy) * stride[2];
    uint8_t* cb = cb_.data() + static_cast<size_t>(cy) * chroma_width;
    uint8_t* cr = cr_.data() + static_cast<size_t>(cy) * chroma_width;
    int32_t* share = luma_from_chroma_.data();
    const int pu = pstride[1];
    const int pv = pstride[2];
    for (int x = 0; x < chroma_width; ++x) {
      const int32_t pb = u[x * pu] - 128;
      const int32_t pr = v[x * pv] - 128;
      cb[x] = Clamp(t.cb_from_cb * pb + t.cb_from_cr * pr + kChromaMiddle);
      cr[x] = Clamp(t.cr_from_cb * pb + t.cr_from_cr * pr + kChromaMiddle);
    }
    if (t.mixes_luma) {
      for (int x = 0; x < luma_width; ++x) {
        const int32_t pb = u[(x >> 1) * pu] - 128;
        const int32_t pr = v[(x >> 1) * pv] - 128;
        share[x] = t.y_from_cb * pb + t.y_from_cr * pr;
      }
    }
    // The two luma rows this chroma row covers.
    const int32_t scale = t.y_from_y;
    const int32_t offset = kHalf - t.y_offset * scale;
    for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
      const uint8_t* in = data[0] + static_cast<ptrdiff_t>(std::min(y, height - 1)) * stride[0];
      uint8_t* out = luma_.data() + static_cast<size_t>(y) * luma_width;
      if (pstride[0] == 1) {
        for (int x = 0; x < width; ++x)
          out[x] = Clamp(in[x] * scale + offset + share[x]);
      } else {
        for (int x = 0; x < width; ++x)
          out[x] = Clamp(in[x * pstride[0]] * scale + offset + share[x]);
      }
      if (luma_width > width)
        out[width] = out[width - 1];
    }
  }
  planes.planes = {luma_.data(), cb_.data(), cr_.data()};
  planes.strides = {luma_width, chroma_width, chroma_width};
  return true;
}

}  // namespace orvika
