// The request reader fed bytes directly: request lines, headers, bodies,
// limits, and how a target becomes the document.

#include "net/server/http_request_reader.h"

#include <gtest/gtest.h>

namespace orvika {
namespace {

using State = HttpRequestReader::State;

// One row of input and the state it must end in. CheckRead plays it against fresh readers, and
// method and target count only when the expected state is kComplete, so other rows leave them
// empty.
struct ReadCase {
  const char* name;
  std::string bytes;
  bool eof;  // the client closes after the bytes
  State state;
  std::string method;
  std::string target;
};

// Feeds in one piece, then byte by byte: both must end the same way.
void CheckRead(const ReadCase& c, const RequestLimits& limits = {}) {
  // Each pass gets its own reader, because a reader keeps what it has parsed and does not start
  // over.
  for (bool whole : {true, false}) {
    HttpRequestReader reader(limits);
    State state = State::kNeedMore;
    if (whole) {
      state = reader.Feed(c.bytes);
    } else {
      // Single bytes put a split at every possible place, also between a carriage return and its
      // line feed. Only the last result is kept, so a row that is rejected early also proves that
      // later bytes do not undo the rejection.
      for (char b : c.bytes)
        state = reader.Feed(std::string_view(&b, 1));
    }
    // The close comes after the last byte in both passes. It completes a POST without a length but
    // rejects a body shorter than its Content-Length.
    if (c.eof)
      state = reader.FeedEof();
    SCOPED_TRACE(std::string(c.name) + (whole ? " whole" : " bytewise"));
    EXPECT_EQ(state, c.state) << reader.Why();
    if (c.state == State::kComplete) {
      EXPECT_EQ(reader.Request().method, c.method);
      EXPECT_EQ(reader.Request().target, c.target);
    }
  }
}

class ReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, EndsAsExpected) {
  CheckRead(GetParam());
}

// The target is what lies between the first and the last space, so "GET /a b c HTTP/1.1" gives "/a
// b c" and "GET HTTP/1.1" gives an empty one. The line limit includes the line end: 5 bytes of
// "GET /", 8176 of 'a', 9 of " HTTP/1.1" and 2 for the line end make exactly 8192, and one more
// 'a' is rejected. A length over the cap is rejected from the header alone, before any body byte
// arrives.
const ReadCase kReadCases[] = {
    {"Simple", "GET /a HTTP/1.1\r\n\r\n", false, State::kComplete, "GET", "/a"},
    {"LineFeedsOnly", "GET /a HTTP/1.1\n\n", false, State::kComplete, "GET", "/a"},
    {"MethodUpperCased", "hEaD /a HTTP/1.1\r\n\r\n", false, State::kComplete, "HEAD", "/a"},
    {"TargetWithSpaces", "GET /a b c HTTP/1.1\r\n\r\n", false, State::kComplete, "GET", "/a b c"},
    {"NoTarget", "GET HTTP/1.1\r\n\r\n", false, State::kComplete, "GET", ""},
    {"EmptyVersion", "GET /a \r\n\r\n", false, State::kComplete, "GET", "/a"},
    {"NoSpace", "GET\r\n", false, State::kRejected, "", ""},
    {"EmptyRequestLine", "\r\n", false, State::kRejected, "", ""},
    {"Put", "PUT /a HTTP/1.1\r\n", false, State::kRejected, "", ""},
    {"Delete", "DELETE /a HTTP/1.1\r\n\r\n", false, State::kRejected, "", ""},
    {"HeadersThenIncomplete", "GET /a HTTP/1.1\r\nHost: x\r\n", false, State::kNeedMore, "", ""},
    {"ClosedInHeaders", "GET /a HTTP/1.1\r\nHost: x\r\n", true, State::kRejected, "", ""},
    {"ClosedInRequestLine", "GET /a HT", true, State::kRejected, "", ""},
    {"HeaderWithoutColonIgnored", "GET /a HTTP/1.1\r\nnonsense\r\n\r\n", false, State::kComplete,
     "GET", "/a"},
    {"LengthBody", "POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", false, State::kComplete,
     "POST", "/a"},
    {"LengthNameAnyCase", "POST /a HTTP/1.1\r\ncOnTeNt-LeNgTh:\t4 \r\n\r\nabcd", false,
     State::kComplete, "POST", "/a"},
    {"BodyShort", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcd", false, State::kNeedMore, "",
     ""},
    {"BodyShortThenClosed", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcd", true,
     State::kRejected, "", ""},
    {"GetBodyRead", "GET /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n", false, State::kNeedMore, "",
     ""},
    {"PostNoLengthWaitsForClose", "POST /a HTTP/1.1\r\n\r\nbody", false, State::kNeedMore, "", ""},
    {"PostNoLengthClosed", "POST /a HTTP/1.1\r\n\r\nbody", true, State::kComplete, "POST", "/a"},
    {"PostZeroLength", "POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, State::kComplete,
     "POST", "/a"},
    {"SameLengthTwice", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
     false, State::kComplete, "POST", "/a"},
    {"LengthsDiffer", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false,
     State::kRejected, "", ""},
    {"NegativeLength", "GET /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, State::kRejected, "",
     ""},
    {"HugeLength", "GET /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
     State::kRejected, "", ""},
    {"LengthOverCap", "POST /a HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", false,
     State::kRejected, "", ""},
    {"LengthAtCap", "POST /a HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", false, State::kNeedMore,
     "", ""},
    {"LineAtLimit", "GET /" + std::string(8192 - 16, 'a') + " HTTP/1.1\r\n\r\n", false,
     State::kComplete, "GET", "/" + std::string(8192 - 16, 'a')},
    {"LineOverLimit", "GET /" + std::string(8192 - 15, 'a') + " HTTP/1.1\r\n\r\n", false,
     State::kRejected, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Requests, ReadTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                           // The row's name becomes part of the test name, so it must be unique in
                           // the table and use only letters and digits.
                           return std::string(info.param.name);
                         });

TEST(ReadLimitsTest, HeaderBlockIsBoundedByLinesAndBytes) {
  RequestLimits limits;
  limits.max_header_lines = 3;
  limits.max_header_bytes = 64;
  // Three header lines meet the limit of 3, which shows that the empty line at the end does not
  // count as a header line.
  CheckRead({"ThreeLines", "GET / H\r\na: 1\r\nb: 2\r\nc: 3\r\n\r\n", false, State::kComplete,
             "GET", "/"},
            limits);
  // These header lines come to only 26 bytes with the empty line, far below 64, so it is the line
  // count that rejects them.
  CheckRead({"FourLines", "GET / H\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n\r\n", false,
             State::kRejected, "", ""},
            limits);
  // 62 bytes of header lines plus the empty line: exactly 64.
  CheckRead({"BytesAtLimit", "GET / H\r\nx: " + std::string(57, 'v') + "\r\n\r\n", false,
             State::kComplete, "GET", "/"},
            limits);
  // One more 'v' makes 3 + 58 + 2 + 2 = 65 bytes. The request line is not part of the sum; if it
  // were, the case before would already fail.
  CheckRead({"BytesOverLimit", "GET / H\r\nx: " + std::string(58, 'v') + "\r\n\r\n", false,
             State::kRejected, "", ""},
            limits);
}

TEST(ReadLimitsTest, BodyUntilCloseIsBounded) {
  RequestLimits limits;
  limits.max_body_bytes = 10;
  HttpRequestReader reader(limits);
  // Ten bytes fill the limit exactly and are accepted, but with no Content-Length only the close
  // can end the body, so the reader still wants more.
  EXPECT_EQ(reader.Feed("POST / H\r\n\r\n0123456789"), State::kNeedMore);
  EXPECT_EQ(reader.Feed("x"), State::kRejected);
  // A close would normally complete such a body; after a rejection it must not.
  EXPECT_EQ(reader.FeedEof(), State::kRejected);
}

TEST(ReadTest, BytesAfterTheRequestAreLeftAlone) {
  HttpRequestReader reader;
  // Content-Length 2 takes just "ab", although the start of a second request arrives in the same
  // call.
  EXPECT_EQ(reader.Feed("POST /a H\r\nContent-Length: 2\r\n\r\nabGET /b H\r\n\r\n"),
            State::kComplete);
  EXPECT_EQ(reader.Request().target, "/a");
  // Feeding a finished reader changes nothing: the state stays kComplete and the first request
  // stays readable.
  EXPECT_EQ(reader.Feed("more"), State::kComplete);
  EXPECT_EQ(reader.Request().target, "/a");
}

struct DocumentCase {
  std::string target;
  std::string document;
};

TEST(RequestDocumentTest, DerivesTheDocument) {
  // The query is cut at the first '?' before escapes are decoded, so "/a%3Fb?c" keeps its decoded
  // '?' and gives "/a?b". A scheme and host are dropped only if the scheme starts with a letter,
  // and a missing path becomes "/". A bad escape loses the percent sign and up to two characters
  // after it: in "/a%%41" the reader drops "%%4" and leaves "/a1". An escaped zero byte vanishes
  // too, and '+' stays as it is.
  const DocumentCase cases[] = {
      {"/image1.jpg", "/image1.jpg"},
      {"", ""},
      {"/image1.jpg?t=123", "/image1.jpg"},
      {"/a?b?c", "/a"},
      {"?x", ""},
      {"http://host/x.jpg", "/x.jpg"},
      {"http://host:8084/x.jpg?y=/z", "/x.jpg"},
      {"HTTPS://user@host/a/b", "/a/b"},
      {"http://host", "/"},
      {"http://host?x=/y", "/"},
      {"http://host/%41", "/A"},
      {"/x://y", "/x://y"},
      {"1a://host/x", "1a://host/x"},
      {"/image%31.jpg", "/image1.jpg"},
      {"/a%2Fb%2fc", "/a/b/c"},
      {"/%41%42%43", "/ABC"},
      {"/caf%C3%A9", "/caf\xc3\xa9"},
      {"/a%zzb", "/ab"},
      {"/a%4zb", "/ab"},
      {"/a%z4b", "/ab"},
      {"/a%4", "/a"},
      {"/a%", "/a"},
      {"/a%00b", "/ab"},
      {"/a%%41", "/a1"},
      {"/a+b", "/a+b"},
      {"/a%2Bb", "/a+b"},
      {"/a%20b", "/a b"},
      {"/%3F", "/?"},
      {"/a%3Fb?c", "/a?b"},
  };
  for (const DocumentCase& c : cases)
    EXPECT_EQ(RequestDocument(c.target), c.document) << c.target;
}

}  // namespace
}  // namespace orvika
