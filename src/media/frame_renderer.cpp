#include "media/frame_renderer.h"

#include <gst/video/video.h>

#include <stdexcept>

namespace orvika {

namespace {

GstVideoFormat FormatOf(FrameRenderer::Layout layout) {
  if (layout == FrameRenderer::Layout::Rgb24)
    return GST_VIDEO_FORMAT_RGB;
  // The 32-bit word 0xffRRGGBB in memory order.
  return G_BYTE_ORDER == G_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_xRGB;
}

}  // namespace

struct FrameRenderer::Converter {
  GstVideoInfo in{};
  GstVideoInfo out{};
  GstVideoConverter* handle = nullptr;

  Converter(const GstVideoInfo& from, const GstVideoInfo& to) : in(from), out(to) {
    // Nearest pixel, no dithering: the picture is stretched as the panel
    // draws every picture, and 8-bit to 8-bit needs no dither.
    GstStructure* config = gst_structure_new(
        "orvika-render", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
        GST_VIDEO_RESAMPLER_METHOD_NEAREST, GST_VIDEO_CONVERTER_OPT_CHROMA_RESAMPLER_METHOD,
        GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_NEAREST,
        GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD, GST_VIDEO_DITHER_NONE,
        nullptr);
    handle = gst_video_converter_new(&in, &out, config);  // takes the config
    if (handle == nullptr)
      throw std::runtime_error("The camera's picture format cannot be converted.");
  }
  ~Converter() { gst_video_converter_free(handle); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Fits(const GstVideoInfo& from, const GstVideoInfo& to) const {
    return gst_video_info_is_equal(&in, &from) && gst_video_info_is_equal(&out, &to);
  }
};

FrameRenderer::FrameRenderer() = default;
FrameRenderer::~FrameRenderer() = default;

bool FrameRenderer::Render(const VideoFrame& frame, uint8_t* pixels, int width, int height,
                           int stride, Layout layout) {
  if (frame.native == nullptr || pixels == nullptr || width <= 0 || height <= 0)
    return false;
  const GstVideoFrame& source = *frame.native;

  GstVideoInfo target;
  gst_video_info_set_format(&target, FormatOf(layout), static_cast<guint>(width),
                            static_cast<guint>(height));
  // The converter changes neither the rate nor the interlacing.
  target.fps_n = source.info.fps_n;
  target.fps_d = source.info.fps_d;
  target.interlace_mode = source.info.interlace_mode;
  target.stride[0] = stride;
  target.size = static_cast<gsize>(stride) * static_cast<gsize>(height);
  if (!converter_ || !converter_->Fits(source.info, target))
    converter_ = std::make_unique<Converter>(source.info, target);

  // The target rows are the caller's memory; the converter reads only the
  // frame's info and plane pointers, so no buffer needs wrapping around them.
  GstVideoFrame dest{};
  dest.info = target;
  dest.data[0] = pixels;
  gst_video_converter_frame(converter_->handle, &source, &dest);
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
  Render(frame, bitmap.pixels.data(), frame.width, frame.height, frame.width * 3, Layout::Rgb24);
}

}  // namespace orvika
