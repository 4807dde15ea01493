// Throughput of the MJPEG splitter on what a camera may send, fed in the
// 16 KiB pieces libcurl hands over: blank lines without end (a broken or
// hostile camera), ordinary parts with and without Content-Length, and tiny
// parts many to a read. bytes_per_second is the figure to compare; a fast
// camera sends 10-30 MB/s.
//
//   multipart_splitter_bench [--benchmark_filter=Blank]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/multipart_splitter.h"

namespace {

constexpr size_t kRead = 16 * 1024;
constexpr size_t kMaxPart = 8 * 1024 * 1024;

// Part bodies that never hold the boundary: a JPEG-like spread of bytes
// without "--".
std::string Body(size_t size) {
  std::string body(size, '\0');
  uint32_t x = 12345;
  for (char& c : body) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>('A' + (x >> 16) % 26);
  }
  return body;
}

std::string Parts(size_t part_size, size_t total, bool with_length) {
  const std::string body = Body(part_size);
  std::string stream;
  while (stream.size() < total) {
    stream += "--frame\r\nContent-Type: image/jpeg\r\n";
    if (with_length)
      stream += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    stream += "\r\n" + body + "\r\n";
  }
  return stream;
}

// Feeds stream in reads of kRead, again and again, each round into a fresh
// splitter, counting the parts that come out.
void Split(benchmark::State& state, const std::string& stream, size_t expected_parts) {
  const auto* data = reinterpret_cast<const uint8_t*>(stream.data());
  size_t parts = 0;
  for (auto _ : state) {
    orvika::MultipartSplitter splitter("frame", kMaxPart);
    parts = 0;
    for (size_t at = 0; at < stream.size(); at += kRead) {
      const size_t n = std::min(kRead, stream.size() - at);
      if (!splitter.Feed(data + at, n, [&](orvika::ByteBuffer&&) { ++parts; })) {
        state.SkipWithError(splitter.Error().c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(parts);
  }
  // The last part without Content-Length waits for the next boundary.
  if (parts + 1 < expected_parts)
    state.SkipWithError("parts went missing");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["parts"] = static_cast<double>(parts);
}

void BM_BlankLineFlood(benchmark::State& state) {
  // Line breaks and nothing else, before any boundary.
  std::string stream;
  for (size_t i = 0; i < 2 * 1024 * 1024 / 2; ++i)
    stream += "\r\n";
  Split(state, stream, 0);
}
BENCHMARK(BM_BlankLineFlood)->Unit(benchmark::kMillisecond);

void BM_PartsWithLength(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string stream = Parts(size, 8 * 1024 * 1024, true);
  Split(state, stream, stream.size() / (size + 64));
}
BENCHMARK(BM_PartsWithLength)->Arg(256)->Arg(48 * 1024)->Unit(benchmark::kMillisecond);

void BM_PartsWithoutLength(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string stream = Parts(size, 8 * 1024 * 1024, false);
  Split(state, stream, stream.size() / (size + 64));
}
BENCHMARK(BM_PartsWithoutLength)->Arg(256)->Arg(48 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
