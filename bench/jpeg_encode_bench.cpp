// Encoding a captured 640x480 frame as the snapshot server does: through
// JpegEncoder from the frame's own planes ("ours"), against the bare codec
// compressing planes that are JPEG's already ("bare", the floor), and against
// the frame drawn as an RGB picture first ("through_rgb", as frames were
// encoded before). One benchmark per format a camera gives.

#include <gst/video/video.h>
#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "alternating.h"
#include "media/frame_renderer.h"
#include "media/jpeg_encoder.h"
#include "media/jpeg_planes.h"
#include "owned_video_frame.h"

namespace orvika::bench {
namespace {

struct Format {
  const char* label;
  GstVideoFormat format;
  const char* colorimetry;
};

// An H.264 camera's decoder, a raw webcam, a JPEG webcam's decoder.
const Format kFormats[] = {
    {"I420 video-range BT.709", GST_VIDEO_FORMAT_I420, "bt709"},
    {"YUY2 video-range BT.601", GST_VIDEO_FORMAT_YUY2, "bt601"},
    {"I420 full-range BT.601", GST_VIDEO_FORMAT_I420, "1:4:0:0"},
};

// A camera-like frame (shading with fine grain) in the given format, converted
// by GStreamer from RGB.
GstVideoInfo InfoOf(int width, int height, const Format& format) {
  GstVideoInfo info;
  gst_video_info_set_format(&info, format.format, width, height);
  if (!gst_video_colorimetry_from_string(&info.colorimetry, format.colorimetry))
    throw std::invalid_argument("unknown colorimetry");
  return info;
}

class CameraFrame {
 public:
  CameraFrame(int width, int height, const Format& format) : owned_(InfoOf(width, height, format)) {
    GstVideoInfo rgb_info;
    gst_video_info_set_format(&rgb_info, GST_VIDEO_FORMAT_RGB, width, height);
    test::OwnedVideoFrame rgb(rgb_info);
    GstVideoFrame& source = rgb.Mapped();
    uint32_t seed = 11;
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&source, 0)) +
                  y * GST_VIDEO_FRAME_PLANE_STRIDE(&source, 0);
      for (int x = 0; x < width; ++x) {
        uint8_t* p = row + x * 3;
        seed = seed * 1103515245u + 12345u;
        const int grain = static_cast<int>((seed >> 16) % 12);
        p[0] = static_cast<uint8_t>(x * 230 / width + grain);
        p[1] = static_cast<uint8_t>(y * 230 / height + grain);
        p[2] = static_cast<uint8_t>(((x + y) % 256) / 2 + grain);
      }
    }
    GstVideoConverter* converter =
        gst_video_converter_new(&source.info, &owned_.Mapped().info, nullptr);
    gst_video_converter_frame(converter, &source, &owned_.Mapped());
    gst_video_converter_free(converter);
  }
  const VideoFrame& Frame() const { return owned_.Frame(); }

 private:
  test::OwnedVideoFrame owned_;
};

void Encode(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  const CameraFrame camera(640, 480, format);
  JpegEncoder encoder;
  // JPEG's own planes, made once, for the bare codec.
  JpegPlaneMaker maker;
  JpegPlanes planes;
  if (!maker.Make(camera.Frame(), planes))
    throw std::runtime_error("no planes for this format");
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  const unsigned long worst = tjBufSize(640, 480, TJSAMP_420);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> out(tjAlloc(static_cast<int>(worst)),
                                                               tjFree);
  FrameRenderer renderer;
  Bitmap rgb;
  size_t bytes = 0;

  RunAlternating(
      state,
      {{"ours",
        [&] {
          const ByteBuffer jpeg = encoder.Encode(camera.Frame());
          bytes = jpeg.size();
        }},
       {"bare",
        [&] {
          unsigned char* buffer = out.get();
          unsigned long size = worst;
          const unsigned char* sources[3] = {planes.planes[0], planes.planes[1], planes.planes[2]};
          if (tjCompressFromYUVPlanes(tj.get(), sources, planes.width, planes.strides.data(),
                                      planes.height, TJSAMP_420, &buffer, &size,
                                      JpegEncoder::kQuality,
                                      TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) != 0)
            throw std::runtime_error(tjGetErrorStr2(tj.get()));
          benchmark::DoNotOptimize(buffer);
        }},
       {"through_rgb", [&] {
          renderer.Copy(camera.Frame(), rgb);
          benchmark::DoNotOptimize(encoder.Encode(rgb).data());
        }}});
  state.SetLabel(std::string(format.label) + ", " + std::to_string(bytes / 1024) + " KB");
}

BENCHMARK(Encode)->ArgName("format")->DenseRange(0, 2)->Iterations(600)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace orvika::bench

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
