// Splitting arbitrary bytes as an MJPEG camera's multipart stream. However
// the reads break the bytes, the same parts come out (each within the cap)
// and the stream breaks or not alike; what is held back stays bounded.
// The first input byte picks the boundary form and the read size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "net/multipart_splitter.h"

namespace {

constexpr size_t kMaxPart = 4096;
constexpr size_t kMaxLine = 256;

struct Outcome {
  std::vector<orvika::ByteBuffer> parts;
  bool broken = false;
  size_t most_held = 0;
};

Outcome Split(const char* boundary, const uint8_t* data, size_t size, size_t step) {
  orvika::MultipartSplitter splitter(boundary, kMaxPart, kMaxLine);
  Outcome out;
  for (size_t at = 0; at < size; at += step) {
    const size_t n = size - at < step ? size - at : step;
    if (!splitter.Feed(data + at, n, [&](orvika::ByteBuffer&& p) { out.parts.push_back(p); })) {
      out.broken = true;
      break;
    }
    out.most_held = out.most_held > splitter.Buffered() ? out.most_held : splitter.Buffered();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  static const char* const kBoundaries[] = {"frame", "--frame", "", "b"};
  const char* boundary = kBoundaries[data[0] & 3];
  const size_t step = 1 + (data[0] >> 2);
  ++data;
  --size;

  const Outcome whole = Split(boundary, data, size, size ? size : 1);
  const Outcome pieces = Split(boundary, data, size, step);
  FUZZ_CHECK(whole.broken == pieces.broken, "read sizes changed whether the stream broke");
  FUZZ_CHECK(whole.parts == pieces.parts || whole.broken,
             "read sizes changed the parts: " + std::to_string(whole.parts.size()) + " vs " +
                 std::to_string(pieces.parts.size()));
  for (const auto& part : pieces.parts)
    FUZZ_CHECK(part.size() <= kMaxPart, "a part over the cap: " + std::to_string(part.size()));
  FUZZ_CHECK(pieces.most_held <= kMaxPart + 2 + kMaxLine + step,
             "held back " + std::to_string(pieces.most_held) + " bytes");
  return 0;
}
