// CPU per part of a 640x480 MJPEG stream at 30 parts/s: the poller (libcurl,
// our splitter, the newest-part hand-over, a decode and the slot) against
// bare libcurl receiving the same stream, a bare boundary search and a bare
// tjDecompress2 per part on one thread. The camera runs in a child process so
// its work is not counted. Prints both figures and their ratio.
//
//   mjpeg_stream_bench [parts]   (default 300, about 10 s per side)

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_pictures.h"
#include "fake_camera.h"
#include "media/picture_slot.h"
#include "net/snapshot_poller.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Forks a camera process serving the stream for ever; returns its port.
uint16_t StartCamera(pid_t* child) {
  int fds[2];
  if (pipe(fds) != 0)
    return 0;
  *child = fork();
  if (*child == 0) {
    close(fds[0]);
    orvika::test::FakeCamera camera;
    orvika::test::CameraReply::Stream stream;
    // A few different pictures, as a live scene gives.
    for (int q = 84; q <= 90; q += 2)
      stream.parts.push_back(orvika::bench::MakeSceneJpeg(640, 480, q));
    stream.interval = std::chrono::milliseconds(33);
    camera.SetReply("/stream", orvika::test::CameraReply::Mjpeg(stream));
    const uint16_t port = camera.Port();
    if (write(fds[1], &port, sizeof port) != sizeof port)
      _exit(1);
    pause();  // until the parent kills it
    _exit(0);
  }
  close(fds[1]);
  uint16_t port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port)
    port = 0;
  close(fds[0]);
  return port;
}

// Waits on a condition variable, so the waiting costs no CPU of its own.
double OursPerPart(const std::string& url, size_t parts) {
  orvika::PictureSlot slot;
  std::mutex mutex;
  std::condition_variable changed;
  size_t shown = 0;
  orvika::SnapshotPoller poller(slot, [&](const orvika::RunOutcome& o) {
    if (o.kind != orvika::RunOutcome::Kind::Success)
      return;
    {
      std::lock_guard lock(mutex);
      ++shown;
    }
    changed.notify_one();
  });
  poller.Request(url);
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return shown >= 5; });  // connected and warm
  const size_t first = shown;
  const double start = CpuSeconds();
  changed.wait(lock, [&] { return shown >= first + parts; });
  const double used = CpuSeconds() - start;
  lock.unlock();
  poller.Stop();
  return used / double(parts);
}

struct Bare {
  tjhandle tj = tjInitDecompress();
  std::string buffer;
  std::vector<unsigned char> pixels;
  size_t decoded = 0;
  size_t target = 0;
  double start_cpu = 0;
  double used = 0;

  // Parts carry Content-Length: take the head, then that many bytes.
  void Take() {
    for (;;) {
      const size_t head = buffer.find("\r\n\r\n");
      if (head == std::string::npos)
        return;
      const size_t field = buffer.find("Content-Length: ");
      if (field == std::string::npos || field > head)
        return;
      const size_t length = std::strtoul(buffer.c_str() + field + 16, nullptr, 10);
      const size_t body = head + 4;
      if (buffer.size() < body + length)
        return;
      int w = 0, h = 0, sub = 0, space = 0;
      const auto* jpeg = reinterpret_cast<const unsigned char*>(buffer.data() + body);
      tjDecompressHeader3(tj, jpeg, length, &w, &h, &sub, &space);
      pixels.resize(size_t(w) * size_t(h) * 4);
      tjDecompress2(tj, jpeg, length, pixels.data(), w, 0, h, TJPF_BGRX, 0);
      buffer.erase(0, body + length);
      if (++decoded == 5)
        start_cpu = CpuSeconds();
      if (decoded == 5 + target)
        used = CpuSeconds() - start_cpu;
    }
  }
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* bare = static_cast<Bare*>(self);
    bare->buffer.append(data, size * count);
    bare->Take();
    return bare->decoded >= 5 + bare->target ? 0 : size * count;
  }
};

double BarePerPart(const std::string& url, size_t parts) {
  Bare bare;
  bare.target = parts;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Bare::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bare);
  curl_easy_perform(easy);  // ends with a write error once enough parts came
  curl_easy_cleanup(easy);
  tjDestroy(bare.tj);
  return bare.used / double(parts);
}

}  // namespace

int main(int argc, char** argv) {
  // Other arguments (scripts/bench.sh passes Google Benchmark flags) are ignored.
  size_t parts = 300;
  if (argc > 1 && argv[1][0] >= '1' && argv[1][0] <= '9')
    parts = std::strtoul(argv[1], nullptr, 10);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  pid_t child = -1;
  const uint16_t port = StartCamera(&child);
  if (port == 0) {
    std::fprintf(stderr, "the camera did not start\n");
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream";
  const double bare = BarePerPart(url, parts);
  const double ours = OursPerPart(url, parts);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::printf("640x480 MJPEG at 30 parts/s, %zu parts each\n", parts);
  std::printf("bare libcurl + tjDecompress2: %8.1f us CPU per part\n", bare * 1e6);
  std::printf("SnapshotPoller:               %8.1f us CPU per part\n", ours * 1e6);
  std::printf("ratio:                        %8.3f\n", ours / bare);
  return 0;
}
