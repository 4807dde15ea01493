// Runs the snapshot server over one JPEG file, as the program serves a remote
// camera's picture, until SIGINT or SIGTERM; or writes a test JPEG of about a
// given size.
//
//   serve_snapshot --make-jpeg FILE [--kb 100]
//   serve_snapshot --serve FILE --port N [--threads N]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "media/jpeg_encoder.h"
#include "media/jpeg_image.h"
#include "model/shown_source.h"
#include "net/server/http_server.h"
#include "net/server/snapshot_service.h"

namespace {

using orvika::ByteBuffer;

// A noisy gradient: real photos compress about as badly.
ByteBuffer NoisyJpeg(int width, int height) {
  orvika::Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.pixels.resize(static_cast<size_t>(width) * height * 3);
  // The seed is fixed, so the same size gives the same pixels on every call.
  uint32_t seed = 2024;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bitmap.pixels[(static_cast<size_t>(y) * width + x) * 3];
      seed = seed * 1103515245u + 12345u;
      const int noise = static_cast<int>((seed >> 16) % 48);
      // The first two channels can pass 255, and the mask wraps them instead of clamping: at width
      // 64 the last column gives 251, and noise of 47 makes 298, stored as 42. The third stays
      // below 174.
      p[0] = static_cast<uint8_t>((x * 255 / width + noise) & 0xff);
      p[1] = static_cast<uint8_t>((y * 255 / height + noise) & 0xff);
      p[2] = static_cast<uint8_t>(((x + y) * 127 / (width + height) + noise) & 0xff);
    }
  }
  orvika::JpegEncoder encoder;
  return encoder.Encode(bitmap);
}

// Tries widths 64, 80, 96 and so on at 4:3 until the JPEG holds at least kb * 1024 bytes, 102400
// for the default 100, so the file may come out somewhat larger than asked. With kb 0 no picture
// is drawn and the file is empty.
int MakeJpeg(const std::string& path, int kb) {
  ByteBuffer jpeg;
  for (int width = 64; jpeg.size() < static_cast<size_t>(kb) * 1024; width += 16)
    jpeg = NoisyJpeg(width, width * 3 / 4);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%zu bytes\n", jpeg.size());
  return 0;
}

// Decodes the file first, so a picture that cannot be decoded returns 1 before the server is
// built.
int Serve(const std::string& path, int port, int threads) {
  std::ifstream in(path, std::ios::binary);
  auto bytes = std::make_shared<const ByteBuffer>(std::istreambuf_iterator<char>(in),
                                                  std::istreambuf_iterator<char>());
  orvika::JpegDecoder decoder;
  orvika::DecodeResult decoded = decoder.Decode(bytes);
  if (!decoded.image) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), decoded.error.c_str());
    return 1;
  }
  auto shown = std::make_shared<orvika::ShownSource>();
  // Filled in before the service and server exist, so no other thread can be reading it yet.
  shown->Picture().FJpeg = decoded.image;
  shown->Picture().FImageReady = true;

  // Server threads inherit this mask, so only sigwait below sees the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Neither callback has a picture to give: one returns false, the other an empty pointer.
  orvika::SnapshotService service(
      shown, [](orvika::Bitmap&) { return false; }, [] { return orvika::SharedVideoFrame(); });
  orvika::ServerLimits limits;
  limits.threads = threads;
  // Declared after the service, so it is destroyed first, while the service behind its handler
  // still exists.
  orvika::HttpServer server(service.Handler(), limits);
  server.SetDefaultPort(port);
  server.SetBroadcasting(true);
  std::printf("listening on %u\n", server.LocalPort());
  // Piped output is buffered; without the flush a script waiting for this line would not see it
  // while the server runs.
  std::fflush(stdout);

  int signal = 0;
  sigwait(&signals, &signal);
  server.SetBroadcasting(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string make;
  std::string serve;
  int kb = 100;
  int port = 18084;
  int threads = 0;
  // Options come in pairs: a last option without a value is dropped, and an unknown one is skipped
  // with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--make-jpeg")
      make = value;
    else if (option == "--serve")
      serve = value;
    else if (option == "--kb")
      kb = std::atoi(value);
    else if (option == "--port")
      port = std::atoi(value);
    else if (option == "--threads")
      threads = std::atoi(value);
  }
  try {
    // If both modes are given, writing the JPEG wins.
    if (!make.empty())
      return MakeJpeg(make, kb);
    if (!serve.empty())
      return Serve(serve, port, threads);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: %s --make-jpeg FILE [--kb 100]\n"
               "       %s --serve FILE [--port 18084] [--threads N]\n",
               argv[0], argv[0]);
  return 2;
}
