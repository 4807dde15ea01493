// Runs the snapshot server with a fake webcam as the current source: frames of
// a moving, slightly noisy gradient at a fixed rate, handed over as the capture
// graph hands its frames, so the live stream encodes and sends them. For
// scripts/bench_stream.sh.
//
//   serve_stream --port N [--size 640x480] [--fps 30] [--threads N] [--format F]
//   serve_stream --write-frame FILE [--size 640x480] [--format F]   (one frame's JPEG)
//
// F is the frames' format: i420 a network camera's as its H.264 decoder gives
// them (video-range BT.709); yuy2 a raw webcam's (video-range BT.601); jpeg a
// JPEG webcam's as its decoder gives them (I420, full-range BT.601, JPEG's
// own); rgb 24-bit RGB, as webcam frames were kept before they stayed in the
// device's format.
//
// SIGUSR1 prints one line of counters: frames made, JPEG encodes, the
// process's CPU seconds, the fake webcam thread's own CPU seconds and the
// monotonic clock's seconds. At the
// start it prints the CPU milliseconds one encode of a frame takes, so the
// share of the encoding in the server's CPU can be told.
// SIGINT or SIGTERM ends it.

#include <gst/gst.h>
#include <gst/video/video.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/frame_renderer.h"
#include "media/jpeg_encoder.h"
#include "media/video_frame.h"
#include "model/shown_source.h"
#include "net/server/http_server.h"
#include "net/server/snapshot_service.h"

namespace {

using orvika::SharedVideoFrame;
using Pixels = std::shared_ptr<const std::vector<uint8_t>>;

// A camera-like picture: a gradient that moves with the frame number, and
// some sensor noise, so every frame is new and compresses like a photo.
Pixels MakePixels(int width, int height, int number) {
  auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height * 3);
  uint32_t seed = 7 + static_cast<uint32_t>(number) * 7919u;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &(*pixels)[(static_cast<size_t>(y) * width + x) * 3];
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 12);
      p[0] = static_cast<uint8_t>((x + number * 8) * 255 / (width + 240) + noise);
      p[1] = static_cast<uint8_t>(y * 255 / height + noise);
      p[2] = static_cast<uint8_t>(((x + y + number * 4) % 256) / 2 + noise);
    }
  }
  return pixels;
}

// One picture of the fake camera, as RGB and, unless the frames are RGB, in
// their format.
struct Picture {
  Pixels rgb;
  std::shared_ptr<GstBuffer> yuv;
};

struct FrameFormat {
  const char* name;
  GstVideoFormat format;  // GST_VIDEO_FORMAT_RGB: frames are 24-bit RGB pixels
  GstVideoColorMatrix matrix;
  GstVideoColorRange range;
};

constexpr FrameFormat kFormats[] = {
    {"rgb", GST_VIDEO_FORMAT_RGB, GST_VIDEO_COLOR_MATRIX_RGB, GST_VIDEO_COLOR_RANGE_0_255},
    {"i420", GST_VIDEO_FORMAT_I420, GST_VIDEO_COLOR_MATRIX_BT709, GST_VIDEO_COLOR_RANGE_16_235},
    {"yuy2", GST_VIDEO_FORMAT_YUY2, GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_COLOR_RANGE_16_235},
    {"jpeg", GST_VIDEO_FORMAT_I420, GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_COLOR_RANGE_0_255},
};

FrameFormat g_format = kFormats[0];
bool Yuv() {
  return g_format.format != GST_VIDEO_FORMAT_RGB;
}
GstVideoInfo g_info{};

// The RGB picture in the frames' format.
std::shared_ptr<GstBuffer> ToYuv(const Pixels& rgb, int width, int height) {
  gst_video_info_set_format(&g_info, g_format.format, static_cast<guint>(width),
                            static_cast<guint>(height));
  g_info.colorimetry.matrix = g_format.matrix;
  g_info.colorimetry.range = g_format.range;
  double kr = 0, kb = 0;
  gst_video_color_matrix_get_Kr_Kb(g_format.matrix, &kr, &kb);
  const bool full = g_format.range == GST_VIDEO_COLOR_RANGE_0_255;
  std::shared_ptr<GstBuffer> buffer(gst_buffer_new_allocate(nullptr, g_info.size, nullptr),
                                    gst_buffer_unref);
  GstVideoFrame frame{};
  if (!gst_video_frame_map(&frame, &g_info, buffer.get(), GST_MAP_WRITE))
    throw std::runtime_error("cannot map a frame");
  auto at = [&](int x, int y, double& luma, double& pb, double& pr) {
    const uint8_t* p = &(*rgb)[(static_cast<size_t>(y) * width + x) * 3];
    const double r = p[0] / 255.0, g = p[1] / 255.0, b = p[2] / 255.0;
    luma = kr * r + (1 - kr - kb) * g + kb * b;
    pb = (b - luma) / (2 * (1 - kb));
    pr = (r - luma) / (2 * (1 - kr));
  };
  for (int c = 0; c < 3; ++c) {
    auto* data = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
    const int step = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
    const int across = GST_VIDEO_FORMAT_INFO_W_SUB(g_info.finfo, c);
    const int down = GST_VIDEO_FORMAT_INFO_H_SUB(g_info.finfo, c);
    for (int y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, c); ++y) {
      for (int x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(&frame, c); ++x) {
        double luma, pb, pr;
        at(std::min(x << across, width - 1), std::min(y << down, height - 1), luma, pb, pr);
        const double value = c == 0 ? (full ? 255 * luma : 16 + 219 * luma)
                                    : 128 + (full ? 255 : 224) * (c == 1 ? pb : pr);
        data[y * stride + x * step] = static_cast<uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
      }
    }
  }
  gst_video_frame_unmap(&frame);
  return buffer;
}

Picture MakePicture(int width, int height, int number) {
  Picture picture{MakePixels(width, height, number), nullptr};
  if (Yuv())
    picture.yuv = ToYuv(picture.rgb, width, height);
  return picture;
}

// A new frame identity over a shared picture, as each captured frame is new.
SharedVideoFrame Frame(const Picture& picture, int width, int height) {
  struct Held {
    orvika::VideoFrame frame;
    Picture picture;
    GstVideoFrame mapped{};
    ~Held() {
      if (frame.native != nullptr)
        gst_video_frame_unmap(&mapped);
    }
  };
  auto held = std::make_shared<Held>();
  held->picture = picture;
  if (picture.yuv) {
    if (!gst_video_frame_map(&held->mapped, &g_info, picture.yuv.get(), GST_MAP_READ))
      throw std::runtime_error("cannot map a frame");
    held->frame = orvika::VideoFrame{width, height, GST_VIDEO_FRAME_PLANE_STRIDE(&held->mapped, 0),
                                     nullptr, &held->mapped};
  } else {
    held->frame = orvika::VideoFrame{width, height, width * 3, picture.rgb->data()};
  }
  return SharedVideoFrame(held, &held->frame);
}

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ProcessCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class FakeWebcam {
 public:
  FakeWebcam(int width, int height, int fps) : width_(width), height_(height), fps_(fps) {
    for (int i = 0; i < 30; ++i)
      patterns_.push_back(MakePicture(width, height, i));
  }
  ~FakeWebcam() { Stop(); }

  void Stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }

  void Run(std::function<void()> frame_arrived) {
    thread_ = std::thread([this, frame_arrived = std::move(frame_arrived)] {
      const auto period = std::chrono::nanoseconds(1'000'000'000 / fps_);
      auto next = std::chrono::steady_clock::now();
      for (uint64_t n = 0; !stop_; ++n) {
        SharedVideoFrame frame = Frame(patterns_[n % patterns_.size()], width_, height_);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          frame_ = std::move(frame);
        }
        frames_.fetch_add(1);
        frame_arrived();
        next += period;
        std::this_thread::sleep_until(next);
      }
    });
  }

  SharedVideoFrame Latest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_;
  }
  bool Grab(orvika::Bitmap& bitmap) const {
    SharedVideoFrame frame = Latest();
    if (!frame)
      return false;
    orvika::FrameRenderer().Copy(*frame, bitmap);
    return true;
  }
  uint64_t Frames() const { return frames_.load(); }
  double ThreadCpu() {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &t) != 0)
      return 0;
    return Seconds(t);
  }

 private:
  int width_, height_, fps_;
  std::vector<Picture> patterns_;
  mutable std::mutex mutex_;
  SharedVideoFrame frame_;
  std::atomic<uint64_t> frames_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int WriteFrame(const std::string& path, int width, int height) {
  orvika::JpegEncoder encoder;
  const orvika::ByteBuffer jpeg =
      encoder.Encode(*Frame(MakePicture(width, height, 0), width, height));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  if (!out)
    return 1;
  std::printf("%zu bytes\n", jpeg.size());
  return 0;
}

int Serve(int port, int width, int height, int fps, int threads) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  // Every thread started from here inherits the mask: only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  FakeWebcam webcam(width, height, fps);
  {
    orvika::JpegEncoder encoder;
    const Picture picture = MakePicture(width, height, 1);
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    constexpr int kEncodes = 30;
    for (int i = 0; i < kEncodes; ++i)
      encoder.Encode(*Frame(picture, width, height));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    std::printf("encode_ms=%.3f\n", 1000 * (Seconds(end) - Seconds(start)) / kEncodes);
    if (Yuv()) {
      // The same frames through a full-size RGB picture, as they were
      // encoded before the encoder took the planes themselves.
      orvika::FrameRenderer renderer;
      orvika::Bitmap rgb;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      for (int i = 0; i < kEncodes; ++i) {
        renderer.Copy(*Frame(picture, width, height), rgb);
        encoder.Encode(rgb);
      }
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      std::printf("encode_through_rgb_ms=%.3f\n",
                  1000 * (Seconds(end) - Seconds(start)) / kEncodes);
    }
  }
  auto shown = std::make_shared<orvika::ShownSource>();
  shown->SetCurrentCam(-1);
  orvika::SnapshotService service(
      shown, [&](orvika::Bitmap& b) { return webcam.Grab(b); }, [&] { return webcam.Latest(); });
  webcam.Run([&] { service.PictureChanged(); });
  orvika::ServerLimits limits;
  limits.threads = threads;
  orvika::HttpServer server(service.Handler(), limits);
  server.SetDefaultPort(port);
  server.SetBroadcasting(true);
  std::printf("listening on %u\n", server.LocalPort());
  std::fflush(stdout);

  for (;;) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal != SIGUSR1)
      break;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("stats frames=%llu encodes=%llu cpu=%.3f webcam_cpu=%.3f streams=%zu t=%.3f\n",
                static_cast<unsigned long long>(webcam.Frames()),
                static_cast<unsigned long long>(service.LocalPicturesProduced()), ProcessCpu(),
                webcam.ThreadCpu(), service.StreamClients(), Seconds(now));
    std::fflush(stdout);
  }
  server.SetBroadcasting(false);
  webcam.Stop();  // it tells the service of every frame
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string write_frame;
  int port = 18086;
  int width = 640;
  int height = 480;
  int fps = 30;
  int threads = 0;
  std::string format = "rgb";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--write-frame")
      write_frame = value;
    else if (option == "--port")
      port = std::atoi(value);
    else if (option == "--size")
      std::sscanf(value, "%dx%d", &width, &height);
    else if (option == "--fps")
      fps = std::atoi(value);
    else if (option == "--threads")
      threads = std::atoi(value);
    else if (option == "--format")
      format = value;
  }
  const auto known = std::find_if(std::begin(kFormats), std::end(kFormats),
                                  [&](const FrameFormat& f) { return format == f.name; });
  if (known == std::end(kFormats)) {
    std::fprintf(stderr, "unknown --format %s (rgb, i420, yuy2 or jpeg)\n", format.c_str());
    return 2;
  }
  g_format = *known;
  gst_init(nullptr, nullptr);
  try {
    if (!write_frame.empty())
      return WriteFrame(write_frame, width, height);
    if (fps <= 0 || width <= 0 || height <= 0)
      throw std::invalid_argument("bad --fps or --size");
    return Serve(port, width, height, fps, threads);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
