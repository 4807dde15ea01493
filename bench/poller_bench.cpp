// One poller run (loopback download of a ~400 KB 1920x1080 snapshot plus its
// decode) against a bare libcurl download on a reused easy handle followed by
// a bare TurboJPEG decode, taken in turn.

#include <curl/curl.h>
#include <turbojpeg.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "alternating.h"
#include "bench_pictures.h"
#include "fake_camera.h"
#include "media/picture_slot.h"
#include "net/snapshot_client.h"
#include "net/snapshot_poller.h"

namespace orvika::bench {
namespace {

// The poller driven the way the UI drives it: a request, then the wait for
// the outcome that the worker hands over.
class PollerRunner {
 public:
  PollerRunner()
      : poller_(slot_, [this](const RunOutcome& outcome) {
          {
            std::lock_guard lock(mutex_);
            outcome_ = outcome;
            ++finished_;
          }
          changed_.notify_one();
        }) {}

  void Run(const std::string& url) {
    std::unique_lock lock(mutex_);
    const int before = finished_;
    lock.unlock();
    if (!poller_.Request(url))
      throw std::runtime_error("poller busy");
    lock.lock();
    changed_.wait(lock, [&] { return finished_ != before; });
    if (outcome_.kind != RunOutcome::Kind::Success) {
      throw std::runtime_error("poller run failed: " + outcome_.error);
    }
  }

 private:
  PictureSlot slot_;
  std::mutex mutex_;
  std::condition_variable changed_;
  RunOutcome outcome_;
  int finished_ = 0;
  SnapshotPoller poller_;  // last: its worker may call back as soon as it exists
};

// The same work with nothing around it: one easy handle kept for every
// download, a fresh body and pixel buffer per picture.
class BareRunner {
 public:
  BareRunner() : curl_(curl_easy_init(), curl_easy_cleanup), tj_(tjInitDecompress(), tjDestroy) {
    if (!curl_ || !tj_)
      throw std::runtime_error("cannot create handles");
    curl_easy_setopt(curl_.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, &BareRunner::OnBody);
  }

  void Run(const std::string& url) {
    ByteBuffer body;
    curl_easy_setopt(curl_.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &body);
    long status = 0;
    if (curl_easy_perform(curl_.get()) != CURLE_OK ||
        curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200) {
      throw std::runtime_error("bare download failed");
    }
    int w = 0, h = 0, sampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj_.get(), body.data(), body.size(), &w, &h, &sampling, &colorspace) !=
        0) {
      throw std::runtime_error(tjGetErrorStr2(tj_.get()));
    }
    auto pixels = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(w) * h * 4);
    if (tjDecompress2(tj_.get(), body.data(), body.size(), pixels.get(), w, w * 4, h, TJPF_BGRX,
                      0) != 0) {
      throw std::runtime_error(tjGetErrorStr2(tj_.get()));
    }
    benchmark::DoNotOptimize(pixels.get());
  }

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<ByteBuffer*>(target);
    body->insert(body->end(), data, data + size * count);
    return size * count;
  }

  std::unique_ptr<CURL, void (*)(CURL*)> curl_;
  std::unique_ptr<void, int (*)(tjhandle)> tj_;
};

void Poll(benchmark::State& state) {
  const std::vector<uint8_t> jpeg = MakeSceneJpeg(1920, 1080);
  test::FakeCamera camera;
  camera.SetReply("/snapshot.jpg", test::CameraReply::Jpeg(jpeg));
  const std::string url = camera.Url("/snapshot.jpg");
  PollerRunner ours;
  BareRunner bare;
  // Our client and decoder called on this thread: set beside "ours", it shows
  // what the hand-over to and from the worker thread costs.
  SnapshotClient client;
  JpegDecoder decoder;
  const auto direct = [&] {
    SnapshotClient::Result fetched = client.Fetch(url);
    if (fetched.status != SnapshotClient::Status::Ok)
      throw std::runtime_error(fetched.error);
    if (!decoder.Decode(std::make_shared<const ByteBuffer>(std::move(fetched.body))).image) {
      throw std::runtime_error("direct decode failed");
    }
  };

  RunAlternating(
      state,
      {{"ours", [&] { ours.Run(url); }}, {"bare", [&] { bare.Run(url); }}, {"direct", direct}});
  state.SetLabel(std::to_string(jpeg.size() / 1024) + " KB, 1920x1080");
}

BENCHMARK(Poll)->Iterations(500)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvika::bench

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
