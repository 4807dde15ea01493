#include "net/multipart_splitter.h"

#include <gtest/gtest.h>

namespace orvika {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Feeds body in pieces of `step` bytes; the parts that came out.
std::vector<Bytes> Split(std::string_view boundary, std::string_view body, size_t step,
                         std::string* error = nullptr, size_t max_part = 1 << 20) {
  MultipartSplitter splitter(boundary, max_part, 256);
  std::vector<Bytes> parts;
  const auto* data = reinterpret_cast<const uint8_t*>(body.data());
  for (size_t at = 0; at < body.size(); at += step) {
    if (!splitter.Feed(data + at, std::min(step, body.size() - at),
                       [&](Bytes&& p) { parts.push_back(std::move(p)); }))
      break;
  }
  if (error)
    *error = splitter.Error();
  return parts;
}

TEST(MixedReplaceBoundaryTest, TakesEveryFormOfTheParameter) {
  struct Case {
    const char* content_type;
    std::optional<std::string> boundary;
  };
  const Case cases[] = {
      {"multipart/x-mixed-replace;boundary=frame", "frame"},
      {"multipart/x-mixed-replace; boundary=\"frame\"", "frame"},
      {"Multipart/X-Mixed-Replace ; Boundary = --myboundary ", "--myboundary"},
      {" multipart/x-mixed-replace; charset=x; boundary=\"a b\"", "a b"},
      {"multipart/x-mixed-replace", ""},
      {"image/jpeg", std::nullopt},
      {"multipart/mixed; boundary=x", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MixedReplaceBoundary(c.content_type), c.boundary) << c.content_type;
}

// Parts come out whole and unchanged wherever the reads happen to break the
// bytes, including inside a boundary line or a CR LF.
TEST(MultipartSplitterTest, PartsAreTheSameWhateverTheReadSizes) {
  // A part may hold CR LF, dashes and the boundary's text mid-line.
  const std::string a = "\xff\xd8 one\r\n-- frame\r\nx--frame\xff\xd9";
  const std::string b = "\xff\xd8two\xff\xd9";
  struct Case {
    const char* name;
    const char* boundary;
    std::string body;
  };
  const Case cases[] = {
      {"lengths", "frame",
       "preamble\r\n--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
           std::to_string(a.size()) + "\r\n\r\n" + a + "\r\n--frame\r\nContent-length:" +
           std::to_string(b.size()) + "\r\n\r\n" + b + "\r\n--frame--\r\n"},
      {"no lengths", "frame",
       "--frame\r\nContent-Type: image/jpeg\r\n\r\n" + a + "\r\n--frame\r\n\r\n" + b +
           "\r\n--frame\r\n"},
      {"bare LF", "--frame",
       "--frame\nContent-Type: image/jpeg\n\n" + a + "\n--frame\n\n" + b + "\n--frame\n"},
      {"no boundary given", "",
       "--frame\r\n\r\n" + a + "\r\n--frame\r\n\r\n" + b + "\r\n--frame\r\n"},
  };
  for (const Case& c : cases) {
    for (const size_t step : {size_t{1}, size_t{3}, size_t{7}, c.body.size()}) {
      const std::vector<Bytes> parts = Split(c.boundary, c.body, step);
      ASSERT_EQ(parts.size(), 2u) << c.name << ", step " << step;
      EXPECT_EQ(parts[0], B(a)) << c.name << ", step " << step;
      EXPECT_EQ(parts[1], B(b)) << c.name << ", step " << step;
    }
  }
}

// A read that carries many blank lines and many whole parts hands every part
// on in order, and keeps only the bytes of the part still arriving.
TEST(MultipartSplitterTest, ManyLinesAndPartsInOneReadAllComeOutAndOnlyTheRestIsHeld) {
  std::string body(3000, '\n');
  std::vector<Bytes> expected;
  for (int i = 0; i < 60; ++i) {
    const std::string part = "part " + std::to_string(i) + std::string(i, 'x');
    expected.push_back(B(part));
    body += "--frame\r\n";
    if (i % 2 == 0) {
      // Blank lines may follow a part of known length.
      body += "Content-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part + "\r\n\r\n\n";
    } else {
      body += "\r\n" + part + "\r\n";
    }
  }
  const std::string unfinished = "--frame\r\nContent-Type: image/jpeg\r\n\r\nhalf a pic";
  body += unfinished;
  for (const size_t step : {size_t{1}, size_t{100}, body.size()}) {
    MultipartSplitter splitter("frame", 1 << 20, 256);
    std::vector<Bytes> parts;
    const auto* data = reinterpret_cast<const uint8_t*>(body.data());
    for (size_t at = 0; at < body.size(); at += step) {
      ASSERT_TRUE(splitter.Feed(data + at, std::min(step, body.size() - at), [&](Bytes&& p) {
        parts.push_back(std::move(p));
      })) << splitter.Error();
    }
    EXPECT_EQ(parts, expected) << "step " << step;
    // The unfinished part's body, as far as it came.
    EXPECT_EQ(splitter.Buffered(), std::string_view("half a pic").size()) << "step " << step;
  }
}

TEST(MultipartSplitterTest, BreaksOnAnOversizedPartOrHead) {
  struct Case {
    const char* name;
    std::string body;
  };
  const std::string big(100, 'x');
  const Case cases[] = {
      {"length over the cap", "--f\r\nContent-Length: 100\r\n\r\n" + big},
      {"unbounded length", "--f\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
      {"no length, no end", "--f\r\n\r\n" + big + big + big + big},
      {"endless head line", "--f\r\nX: " + std::string(400, 'h')},
      {"no boundary at all", std::string(400, 'p')},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::vector<Bytes> parts = Split("f", c.body, 5, &error, 64);
    EXPECT_TRUE(parts.empty()) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

}  // namespace
}  // namespace orvika
