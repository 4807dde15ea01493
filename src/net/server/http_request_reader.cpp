/*
 * Parses a request incrementally: Feed runs a phase machine over whatever bytes arrive, and line_
 * carries an unfinished line to the next call. TakeLine cuts out lines, RequestLineDone and
 * HeaderLineDone interpret them, and HeadersDone picks how the body ends: at once, after a known
 * length, or when the client closes. Limits are checked before line bytes are stored, and a
 * failure goes through Reject, which ends parsing for good.
 */
#include "net/server/http_request_reader.h"

#include <algorithm>
#include <utility>

#include "core/ascii.h"

namespace orvika {

namespace {

using ascii::EqualsNoCase;
using ascii::HexValue;
using ascii::IsScheme;
using ascii::Trim;

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Plain decimal digits only; 18 of them cannot overflow.
bool ParseLength(std::string_view s, uint64_t& value) {
  if (s.empty() || s.size() > 18)
    return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

// Sets phase and state together, which stops Feed's loop; callers must return right after it,
// since the current line is no longer meaningful.
HttpRequestReader::State HttpRequestReader::Reject(std::string why) {
  why_ = std::move(why);
  phase_ = Phase::kDone;
  state_ = State::kRejected;
  return state_;
}

// Returns false, with nothing consumed, when the limit would be passed. have_line becomes true
// only once the LF has arrived; line_ then holds the line without its end, and the caller must
// clear it before the next one.
bool HttpRequestReader::TakeLine(std::string_view& bytes, size_t limit, bool& have_line) {
  const size_t lf = bytes.find('\n');
  const size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
  // Checked for unfinished lines too, so input without any LF cannot grow line_ past the limit.
  if (line_.size() + take > limit)
    return false;
  line_.append(bytes.data(), lf == std::string_view::npos ? take : lf);
  bytes.remove_prefix(take);
  have_line = lf != std::string_view::npos;
  // Looks in line_, not bytes, because the CR may have come with an earlier call. A bare LF ends a
  // line as well.
  if (have_line && !line_.empty() && line_.back() == '\r')
    line_.pop_back();
  return true;
}

HttpRequestReader::State HttpRequestReader::Feed(std::string_view bytes) {
  while (!bytes.empty() && state_ == State::kNeedMore) {
    switch (phase_) {
      case Phase::kRequestLine: {
        bool have_line = false;
        if (!TakeLine(bytes, limits_.max_request_line, have_line))
          return Reject("request line too long");
        if (have_line && !RequestLineDone())
          return state_;
        break;
      }
      case Phase::kHeaders: {
        bool have_line = false;
        // Must be taken before TakeLine changes both sizes. With 5 bytes held and 20 new, 7 of
        // which finish the line, it is 25; 13 remain, so 12 are counted, line end included. The
        // total never exceeds the limit, so the subtraction below cannot wrap.
        const size_t before = line_.size() + bytes.size();
        if (!TakeLine(bytes, limits_.max_header_bytes - header_bytes_, have_line))
          return Reject("header block too large");
        if (have_line) {
          header_bytes_ += before - bytes.size();
          if (!HeaderLineDone())
            return state_;
        }
        break;
      }
      case Phase::kBody: {
        // Takes no more than the body still lacks; anything beyond stays in bytes and is noticed
        // after the loop.
        const uint64_t n = std::min<uint64_t>(body_left_, bytes.size());
        body_left_ -= n;
        bytes.remove_prefix(n);
        if (body_left_ == 0) {
          phase_ = Phase::kDone;
          state_ = State::kComplete;
        }
        break;
      }
      case Phase::kBodyUntilClose:
        body_read_ += bytes.size();
        bytes = {};
        // With no announced length the limit can only be checked as bytes arrive; exactly the
        // maximum still passes.
        if (body_read_ > limits_.max_body_bytes)
          return Reject("body too large");
        break;
      case Phase::kDone:
        return state_;
    }
  }
  // A later call after completion skips the loop and lands here too, so bytes that arrive late
  // also count.
  if (state_ == State::kComplete && !bytes.empty())
    left_over_ = true;
  return state_;
}

HttpRequestReader::State HttpRequestReader::FeedEof() {
  if (state_ != State::kNeedMore)
    return state_;
  if (phase_ == Phase::kBodyUntilClose) {
    phase_ = Phase::kDone;
    state_ = State::kComplete;
    return state_;
  }
  return Reject("closed before the request ended");
}

bool HttpRequestReader::RequestLineDone() {
  // Cutting at the last space first lets a target contain spaces: "GET /a b HTTP/1.0" gives "/a
  // b". With a single space, as in "GET /a", the target is empty.
  const size_t last = line_.rfind(' ');
  if (last == std::string::npos) {
    Reject("request line without a space");
    return false;
  }
  // Everything after the last space is the protocol version, which we do not
  // examine.
  const std::string_view head(line_.data(), last);
  // head and method point into line_, so line_ may be cleared only after their text has been
  // copied.
  const size_t first = head.find(' ');
  const std::string_view method = head.substr(0, first);
  request_.method.clear();
  for (char c : method)
    request_.method += Upper(c);
  if (request_.method != "GET" && request_.method != "POST" && request_.method != "HEAD") {
    Reject("method not served");
    return false;
  }
  request_.target =
      first == std::string_view::npos ? std::string() : std::string(head.substr(first + 1));
  request_.document = RequestDocument(request_.target);
  line_.clear();
  phase_ = Phase::kHeaders;
  return true;
}

bool HttpRequestReader::HeaderLineDone() {
  if (line_.empty()) {
    HeadersDone();
    // Still kNeedMore here means that a body follows.
    return state_ == State::kNeedMore || state_ == State::kComplete;
  }
  if (++header_lines_ > limits_.max_header_lines) {
    Reject("too many header lines");
    return false;
  }
  const size_t colon = line_.find(':');
  if (colon != std::string::npos &&
      EqualsNoCase(Trim(std::string_view(line_).substr(0, colon)), "Content-Length")) {
    uint64_t length = 0;
    if (!ParseLength(Trim(std::string_view(line_).substr(colon + 1)), length)) {
      Reject("bad Content-Length");
      return false;
    }
    // Repeating the same value is accepted, so 5 and 05 agree while 5 and 6 are rejected.
    if (has_length_ && length != content_length_) {
      Reject("conflicting Content-Length");
      return false;
    }
    has_length_ = true;
    content_length_ = length;
  }
  line_.clear();
  return true;
}

void HttpRequestReader::HeadersDone() {
  line_.clear();
  if (content_length_ > 0) {
    if (content_length_ > limits_.max_body_bytes) {
      Reject("body too large");
      return;
    }
    body_left_ = content_length_;
    phase_ = Phase::kBody;
    return;
  }
  // has_length_ tells a missing length from an explicit 0: a POST announcing 0 is complete now,
  // one announcing nothing is read until close.
  if (!has_length_ && request_.method == "POST") {
    phase_ = Phase::kBodyUntilClose;
    return;
  }
  phase_ = Phase::kDone;
  state_ = State::kComplete;
}

std::string RequestDocument(std::string_view target) {
  // The query goes first, so a "://" inside it is never mistaken for an absolute target.
  std::string_view path = target.substr(0, target.find('?'));
  const size_t sep = path.find("://");
  if (sep != std::string_view::npos && IsScheme(path.substr(0, sep))) {
    const std::string_view rest = path.substr(sep + 3);
    const size_t slash = rest.find('/');
    path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  std::string document;
  document.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    if (path[i] != '%') {
      document += path[i++];
      continue;
    }
    // "%" and the two characters after it form one escape, kept or dropped
    // as a whole.
    if (i + 2 < path.size()) {
      const int hi = HexValue(path[i + 1]);
      const int lo = HexValue(path[i + 2]);
      // hi | lo is zero only when both digits are, which drops %00 but keeps %01 and %10.
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0)
        document += static_cast<char>(hi * 16 + lo);
    }
    // Skips the whole escape even when it is broken or cut short: "%zz1" leaves "1", and a final
    // "%4" ends the loop. Decoded bytes are not scanned again, so "%2541" gives "%41".
    i += 3;
  }
  return document;
}

}  // namespace orvika
