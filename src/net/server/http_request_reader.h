#pragma once
// Reads one HTTP request from the bytes a connection delivers: the request
// line, the header block and the body, which is read and dropped. Knows
// nothing of sockets, so every rule can be fed bytes directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvika {

// Bounds that keep a hostile client from holding memory; a request that
// passes one is closed without a reply.
struct RequestLimits {
  size_t max_request_line = 8 * 1024;   // bytes, line end included
  size_t max_header_bytes = 16 * 1024;  // the whole header block
  size_t max_header_lines = 100;
  uint64_t max_body_bytes = 1024 * 1024;
};

struct HttpRequest {
  std::string method;    // upper-cased: GET, POST or HEAD
  std::string target;    // as sent
  std::string document;  // derived from the target, see RequestDocument()
};

class HttpRequestReader {
 public:
  enum class State {
    kNeedMore,  // feed more bytes
    kComplete,  // Request() is ready; bytes after the request were left unread
    kRejected,  // close the connection without a reply
  };

  explicit HttpRequestReader(const RequestLimits& limits = {}) : limits_(limits) {}

  // Consumes bytes up to the end of the request. After kComplete or
  // kRejected further calls change nothing.
  State Feed(std::string_view bytes);
  // The client closed its side: completes a body read until close, rejects
  // anything else unfinished.
  State FeedEof();

  State Current() const { return state_; }
  const HttpRequest& Request() const { return request_; }
  // Whether the client may still send bytes we will not read: it sent some
  // past the request, or the request had a body of known length (some
  // clients add a line end after one).
  bool MoreMayFollow() const { return left_over_ || content_length_ > 0; }
  // A short reason for a rejection, for tests and diagnostics.
  const std::string& Why() const { return why_; }

 private:
  enum class Phase { kRequestLine, kHeaders, kBody, kBodyUntilClose, kDone };

  State Reject(std::string why);
  bool TakeLine(std::string_view& bytes, size_t limit, bool& have_line);
  bool RequestLineDone();
  bool HeaderLineDone();
  void HeadersDone();

  RequestLimits limits_;
  State state_ = State::kNeedMore;
  Phase phase_ = Phase::kRequestLine;
  std::string line_;
  size_t header_bytes_ = 0;
  size_t header_lines_ = 0;
  bool has_length_ = false;
  uint64_t content_length_ = 0;
  uint64_t body_left_ = 0;
  uint64_t body_read_ = 0;
  bool left_over_ = false;
  HttpRequest request_;
  std::string why_;
};

// The document a target asks for: the query dropped, an absolute target cut
// to its path, then "%" and two hex digits decoded to their byte. A broken
// escape and %00 are dropped; "+" stays as it is.
std::string RequestDocument(std::string_view target);

}  // namespace orvika
