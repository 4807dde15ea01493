/*
 * Turns a native frame into RGB rows in one or two stages. Plain 8-bit YUV goes straight to the
 * Sampler, which plans its column offsets and then fills each row from lookup tables; other
 * formats first pass through the Converter, whose full-size Y444 output feeds that same Sampler.
 * Both helpers are kept between calls and replaced when the colorimetry or the input format
 * differs. Frames without native planes are handled only by Copy, through CopyFrame.
 */
#include "media/frame_renderer.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "media/yuv_layout.h"

namespace orvika {

// Nearest-pixel YUV to RGB straight into the target: per target pixel one
// luma and two chroma reads and a few table lookups. Tables depend only on
// the frame's colour matrix and range and on the two widths, so a steady
// stream reuses them.
struct FrameRenderer::Sampler {
  // Fraction bits of the table entries. With the BT.601 weights a sum stays below 600 before
  // scaling, about 39 million after it, so int32_t has ample room.
  static constexpr int kShift = 16;

  GstVideoColorimetry colorimetry{};
  std::vector<int32_t> y_term, r_from_v, g_from_u, g_from_v, b_from_u;  // 256 each
  int from_width = -1, to_width = -1;
  int pstride[3] = {};
  std::vector<int32_t> column[3];  // byte offset of each target column's sample

  explicit Sampler(const GstVideoColorimetry& c) : colorimetry(c) {
    double kr = 0.299;  // BT.601 when the stream does not say
    double kb = 0.114;
    gst_video_color_matrix_get_Kr_Kb(c.matrix, &kr, &kb);
    const double kg = 1.0 - kr - kb;
    // A range other than 0..255, an unknown one included, is read as video range: luma 16..235 and
    // chroma 16..240 are stretched to the full scale.
    const bool full = c.range == GST_VIDEO_COLOR_RANGE_0_255;
    const double y_scale = full ? 1.0 : 255.0 / 219.0;
    const double c_scale = full ? 1.0 : 255.0 / 224.0;
    const double y_offset = full ? 0.0 : 16.0;
    const double one = 1 << kShift;
    for (auto* table : {&y_term, &r_from_v, &g_from_u, &g_from_v, &b_from_u})
      table->resize(256);
    // Video-range luma 235 gives (219 * 255 / 219 + 0.5) * 65536, which shifts back down to 255;
    // chroma 128 gives zero in all four colour tables, so grey stays grey.
    for (int i = 0; i < 256; ++i) {
      const double chroma = (i - 128) * c_scale;
      // Half a unit added once, to the luma term, rounds the sum.
      y_term[i] = static_cast<int32_t>(std::lround(((i - y_offset) * y_scale + 0.5) * one));
      r_from_v[i] = static_cast<int32_t>(std::lround(2 * (1 - kr) * chroma * one));
      b_from_u[i] = static_cast<int32_t>(std::lround(2 * (1 - kb) * chroma * one));
      // Both green terms are negative: they come from solving Y = kr R + kg G + kb B for G once R
      // and B are known.
      g_from_u[i] = static_cast<int32_t>(std::lround(-2 * kb * (1 - kb) / kg * chroma * one));
      g_from_v[i] = static_cast<int32_t>(std::lround(-2 * kr * (1 - kr) / kg * chroma * one));
    }
  }

  bool Fits(const GstVideoColorimetry& c) const {
    return gst_video_colorimetry_is_equal(&colorimetry, &c);
  }

  void PlanColumns(const GstVideoFrame& frame, int width) {
    const GstVideoFormatInfo* format = frame.info.finfo;
    int strides[3];
    for (int c = 0; c < 3; ++c)
      strides[c] = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
    const int from = GST_VIDEO_FRAME_WIDTH(&frame);
    if (from == from_width && width == to_width && std::equal(strides, strides + 3, pstride))
      return;
    for (int c = 0; c < 3; ++c) {
      pstride[c] = strides[c];
      column[c].resize(static_cast<size_t>(width));
      for (int x = 0; x < width; ++x) {
        // Takes the source pixel under the target pixel's centre. From 640 to 320, x = 0 reads 1
        // and x = 319 reads 639; from 2 to 4, the reads are 0, 0, 1, 1. The result is always below
        // from, and 64 bits keep the product from overflowing.
        const int64_t source = (2 * static_cast<int64_t>(x) + 1) * from / (2 * int64_t{width});
        // Halving for subsampled chroma comes before the byte step. In packed 4:2:2 with luma 2
        // bytes apart and chroma 4, source pixel 5 reads luma at byte 10 and chroma at 2 * 4 = 8.
        column[c][x] =
            static_cast<int32_t>((source >> GST_VIDEO_FORMAT_INFO_W_SUB(format, c)) * pstride[c]);
      }
    }
    from_width = from;
    to_width = width;
  }

  void Render(const GstVideoFrame& frame, uint8_t* pixels, int width, int height, int stride,
              Layout layout) {
    PlanColumns(frame, width);
    const GstVideoFormatInfo* format = frame.info.finfo;
    const int from_height = GST_VIDEO_FRAME_HEIGHT(&frame);
    for (int y = 0; y < height; ++y) {
      const int64_t source =
          (2 * static_cast<int64_t>(y) + 1) * from_height / (2 * int64_t{height});
      const uint8_t* rows[3];
      for (int c = 0; c < 3; ++c) {
        // The component's data pointer already includes its offset inside a shared plane, so
        // planar, semi-planar and packed layouts need no separate cases. With 4:2:0, source row 5
        // takes chroma row 2.
        rows[c] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c)) +
                  (source >> GST_VIDEO_FORMAT_INFO_H_SUB(format, c)) *
                      GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
      }
      uint8_t* out = pixels + static_cast<ptrdiff_t>(y) * stride;
      if (layout == Layout::Xrgb32)
        Row<4>(rows, width, out);
      else
        Row<3>(rows, width, out);
    }
  }

  // One target row; the layout is a template argument so the inner loop
  // carries no branch.
  template <int kBytes>
  void Row(const uint8_t* const rows[3], int width, uint8_t* out) const {
    const int32_t* cy = column[0].data();
    const int32_t* cu = column[1].data();
    const int32_t* cv = column[2].data();
    const int32_t* yt = y_term.data();
    const int32_t* rv = r_from_v.data();
    const int32_t* gu = g_from_u.data();
    const int32_t* gv = g_from_v.data();
    const int32_t* bu = b_from_u.data();
    for (int x = 0; x < width; ++x) {
      const int32_t luma = yt[rows[0][cy[x]]];
      const uint8_t u = rows[1][cu[x]];
      const uint8_t v = rows[2][cv[x]];
      // Clamping comes before the unsigned cast: saturated colours can push the sum below 0 or
      // above 255, and a negative value would otherwise wrap.
      const uint32_t r = static_cast<uint32_t>(std::clamp((luma + rv[v]) >> kShift, 0, 255));
      const uint32_t g =
          static_cast<uint32_t>(std::clamp((luma + gu[u] + gv[v]) >> kShift, 0, 255));
      const uint32_t b = static_cast<uint32_t>(std::clamp((luma + bu[u]) >> kShift, 0, 255));
      if constexpr (kBytes == 4) {
        const uint32_t word = 0xFF000000u | (r << 16) | (g << 8) | b;
        // Copied bytewise because out need not be aligned for a 32-bit store.
        std::memcpy(out + 4 * x, &word, 4);
      } else {
        out[3 * x] = static_cast<uint8_t>(r);
        out[3 * x + 1] = static_cast<uint8_t>(g);
        out[3 * x + 2] = static_cast<uint8_t>(b);
      }
    }
  }
};

struct FrameRenderer::Converter {
  GstVideoInfo in{};
  GstVideoInfo out{};
  GstVideoConverter* handle = nullptr;
  GstBuffer* buffer = nullptr;
  GstVideoFrame frame{};

  explicit Converter(const GstVideoInfo& from) : in(from) {
    gst_video_info_set_interlaced_format(&out, GST_VIDEO_FORMAT_Y444, in.interlace_mode,
                                         static_cast<guint>(in.width),
                                         static_cast<guint>(in.height));
    out.fps_n = in.fps_n;
    out.fps_d = in.fps_d;
    // Keeping a YUV source's colorimetry leaves the conversion to RGB to the Sampler, which reads
    // it from the output frame. An RGB source has no YUV matrix to pass on, so the Y444 defaults
    // stay.
    if (GST_VIDEO_INFO_IS_YUV(&in))
      out.colorimetry = in.colorimetry;
    GstStructure* config =
        gst_structure_new("orvika-render", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD,
                          GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE, nullptr);
    handle = gst_video_converter_new(&in, &out, config);  // takes the config
    if (handle == nullptr)
      throw std::runtime_error("The camera's picture format cannot be converted.");
    buffer = gst_buffer_new_allocate(nullptr, out.size, nullptr);
    if (buffer == nullptr || !gst_video_frame_map(&frame, &out, buffer, GST_MAP_READWRITE)) {
      // A constructor that throws gets no destructor call, so the handle and any buffer are freed
      // here; the frame was not mapped.
      Release();
      throw std::runtime_error("The camera's picture format cannot be converted.");
    }
  }
  ~Converter() {
    // The mapping lasts as long as the object and must end before the buffer's reference is
    // dropped.
    gst_video_frame_unmap(&frame);
    Release();
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  void Release() {
    if (buffer != nullptr)
      gst_buffer_unref(buffer);
    gst_video_converter_free(handle);
  }

  // The result is this object's own frame, overwritten by the next call.
  const GstVideoFrame& Convert(const GstVideoFrame& source) {
    gst_video_converter_frame(handle, &source, &frame);
    return frame;
  }
};

// Defined here, where Sampler and Converter are complete types, as their unique_ptr members
// require.
FrameRenderer::FrameRenderer() = default;
FrameRenderer::~FrameRenderer() = default;

bool FrameRenderer::Render(const VideoFrame& frame, uint8_t* pixels, int width, int height,
                           int stride, Layout layout) {
  if (frame.native == nullptr || pixels == nullptr || width <= 0 || height <= 0)
    return false;
  const GstVideoFrame* source = frame.native;
  if (!IsPlainYuv8(source->info)) {
    // The new converter is built before the old one is replaced, so a throw leaves the old one in
    // place and the target rows untouched.
    if (!converter_ || !gst_video_info_is_equal(&converter_->in, &source->info))
      converter_ = std::make_unique<Converter>(source->info);
    source = &converter_->Convert(*source);
  }
  // Must follow the conversion: source may now be the Y444 frame, and the tables have to match its
  // colorimetry, not the camera's.
  if (!sampler_ || !sampler_->Fits(source->info.colorimetry))
    sampler_ = std::make_unique<Sampler>(source->info.colorimetry);
  sampler_->Render(*source, pixels, width, height, stride, layout);
  return true;
}

void FrameRenderer::Copy(const VideoFrame& frame, Bitmap& bitmap) {
  if (frame.native == nullptr) {
    CopyFrame(frame, bitmap);
    return;
  }
  bitmap.width = frame.width;
  bitmap.height = frame.height;
  // Every byte is overwritten, so there is no zero fill first.
  bitmap.pixels.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  // Rows are packed without padding, so the stride is exactly three bytes per pixel, matching the
  // size allocated above.
  Render(frame, bitmap.pixels.data(), frame.width, frame.height, frame.width * 3, Layout::Rgb24);
}

}  // namespace orvika
