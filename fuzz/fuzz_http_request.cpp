// The request reader fed arbitrary bytes whole, byte by byte and in random
// chunks: all three must end alike, and what they produce must stay within
// the limits. Input: a flags byte, three limit bytes, a chunking seed byte,
// then the bytes a client sends. The document derivation runs on the same
// bytes taken as a target.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "net/server/http_request_reader.h"

namespace {

using orvika::HttpRequestReader;
using orvika::fuzz::Show;

// Everything a caller can observe of a finished read. The defaulted equality compares each field,
// so a field added here also joins the chunking check.
struct Outcome {
  HttpRequestReader::State state;
  std::string method, target, document, why;
  bool more_may_follow;

  bool operator==(const Outcome&) const = default;
};

// Feeds a fresh reader the chunks in turn and copies out how it ended. The chunk sizes must not
// add up to more than bytes, since substr throws once at is past the end. Feeding goes on after
// the reader has completed or rejected, so later bytes are part of what the three runs compare.
Outcome Run(const orvika::RequestLimits& limits, std::string_view bytes,
            const std::vector<size_t>& chunks, bool eof) {
  HttpRequestReader reader(limits);
  size_t at = 0;
  for (size_t n : chunks) {
    const HttpRequestReader::State state = reader.Feed(bytes.substr(at, n));
    FUZZ_CHECK(state == reader.Current(), "Feed and Current disagree");
    at += n;
  }
  if (eof)
    reader.FeedEof();
  const auto& r = reader.Request();
  return {reader.Current(), r.method, r.target, r.document, reader.Why(), reader.MoreMayFollow()};
}

std::string Describe(const Outcome& o) {
  return "state " + std::to_string(static_cast<int>(o.state)) + " method " + Show(o.method) +
         " target " + Show(o.target) + " document " + Show(o.document) + " why " + o.why +
         " more " + std::to_string(o.more_may_follow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvika;
  // Exactly five bytes is valid input: the client then sends nothing, and the whole run feeds one
  // empty chunk while the other two feed none.
  if (size < 5)
    return 0;
  const uint8_t flags = data[0];
  const bool eof = flags & 1;
  RequestLimits limits;
  if (flags & 2) {
    // Small limits so their edges are within reach of short inputs.
    limits.max_request_line = data[1];
    limits.max_header_bytes = data[2];
    // One byte sets both limits: 0x3A allows 10 header lines and 3 body bytes.
    limits.max_header_lines = data[3] & 15;
    limits.max_body_bytes = data[3] >> 4;
  }
  // Seeded from the input, so a failing input replays with the same chunks. The engine turns a
  // seed of 0 into 1, so it cannot stick at zero and keep the loop below from ending.
  std::minstd_rand random(data[4]);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 5, size - 5);

  std::vector<size_t> random_chunks;
  for (size_t left = bytes.size(); left > 0;) {
    const size_t n = std::min<size_t>(left, random() % 16);  // empty chunks too
    random_chunks.push_back(n);
    left -= n;
  }
  const Outcome whole = Run(limits, bytes, {bytes.size()}, eof);
  // The parentheses matter: they make bytes.size() chunks of 1, where braces would make just two
  // chunks.
  const Outcome bytewise = Run(limits, bytes, std::vector<size_t>(bytes.size(), 1), eof);
  const Outcome chunked = Run(limits, bytes, random_chunks, eof);
  const std::string context = "input " + Show(bytes) + "\nwhole    " + Describe(whole) +
                              "\nbytewise " + Describe(bytewise) + "\nchunked  " +
                              Describe(chunked);
  FUZZ_CHECK(whole == bytewise && whole == chunked, "chunking changed the outcome\n" + context);

  if (whole.state == HttpRequestReader::State::kComplete) {
    FUZZ_CHECK(whole.method == "GET" || whole.method == "POST" || whole.method == "HEAD",
               "method not served\n" + context);
    FUZZ_CHECK(whole.target.size() < limits.max_request_line, "target too long\n" + context);
    FUZZ_CHECK(bytes.find(whole.target) != std::string_view::npos,
               "target is not from the input\n" + context);
    FUZZ_CHECK(whole.document == RequestDocument(whole.target),
               "document not derived from the target\n" + context);
    FUZZ_CHECK(whole.why.empty(), "a complete request has a reason\n" + context);
  } else {
    // Waiting for more is a fair end only when the end of input was not signalled.
    FUZZ_CHECK(whole.state == HttpRequestReader::State::kRejected || !eof,
               "end of input left the reader waiting\n" + context);
    // Both sides are bools, so this fails for a rejection without a reason and also for a waiting
    // reader that gives one.
    FUZZ_CHECK((whole.state == HttpRequestReader::State::kRejected) != whole.why.empty(),
               "a rejection needs a reason\n" + context);
  }

  const std::string document = RequestDocument(bytes);
  FUZZ_CHECK(document.size() <= bytes.size(), "document longer than the target");
  // Only a target with no escape, query or scheme must come back unchanged, the empty one
  // included.
  if (bytes.find_first_of("%?") == std::string_view::npos &&
      bytes.find("://") == std::string_view::npos) {
    FUZZ_CHECK(document == bytes, "plain target changed: " + Show(document));
  }
  return 0;
}
