// Decoding a camera-sized JPEG through JpegDecoder against the bare
// TurboJPEG calls it wraps. Both read the header, take a fresh uninitialised
// pixel buffer per picture (as JpegDecoder does) and free it before the next
// one, the way the poller replaces its picture. A third contender shows what
// a zero-filled std::vector buffer would cost.

#include <turbojpeg.h>

#include <memory>
#include <stdexcept>

#include "alternating.h"
#include "bench_pictures.h"
#include "media/jpeg_image.h"

namespace orvika::bench {
namespace {

template <typename Allocate>
void BareDecode(tjhandle tj, const ByteBuffer& jpeg, Allocate allocate) {
  int w = 0, h = 0, sampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sampling, &colorspace) != 0) {
    throw std::runtime_error(tjGetErrorStr2(tj));
  }
  auto pixels = allocate(static_cast<size_t>(w) * h * 4);
  if (tjDecompress2(tj, jpeg.data(), jpeg.size(), &pixels[0], w, w * 4, h, TJPF_BGRX, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(tj));
  }
  benchmark::DoNotOptimize(&pixels[0]);
}

void Decode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const SharedBytes jpeg = std::make_shared<const ByteBuffer>(MakeSceneJpeg(width, height));
  JpegDecoder decoder;
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);

  RunAlternating(
      state, {{"ours",
               [&] {
                 const DecodeResult result = decoder.Decode(jpeg);
                 if (!result.image)
                   throw std::runtime_error(result.error);
                 benchmark::DoNotOptimize(result.image->Pixels());
               }},
              {"bare",
               [&] {
                 BareDecode(tj.get(), *jpeg,
                            [](size_t n) { return std::make_unique_for_overwrite<uint8_t[]>(n); });
               }},
              {"zeroed", [&] {
                 BareDecode(tj.get(), *jpeg, [](size_t n) { return std::vector<uint8_t>(n); });
               }}});
  state.SetLabel(std::to_string(jpeg->size() / 1024) + " KB");
}

BENCHMARK(Decode)
    ->ArgNames({"w", "h"})
    ->Args({640, 480})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)
    ->ArgNames({"w", "h"})
    ->Args({1280, 720})
    ->Iterations(300)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Decode)
    ->ArgNames({"w", "h"})
    ->Args({1920, 1080})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvika::bench

BENCHMARK_MAIN();
