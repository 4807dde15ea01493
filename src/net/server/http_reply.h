#pragma once
// A snapshot server reply and its exact bytes on the wire.

#include <functional>
#include <memory>
#include <string>

#include "media/jpeg_image.h"
#include "net/server/picture_stream.h"
#include "orvika_version.h"

namespace orvika {

// Name and version sent in every reply's Server line.
inline constexpr const char* kServerSoftware = ORVIKA_NAME "/" ORVIKA_VERSION;

// A default-constructed reply is the empty reply: 200 OK, text/html, no
// Content-Length and no body.
struct HttpReply {
  int status_code = 200;
  std::string status_text = "OK";
  std::string connection = "close";
  std::string content_type = "text/html";
  // Lines left empty are not sent.
  std::string cache_control;
  std::string expires;
  std::string pragma;
  // With a body the reply carries Content-Length (0 for a null or empty
  // body). The bytes are shared, never copied, until the write completes.
  bool has_body = false;
  SharedBytes body;
  // Set for the live stream: after the head the connection stays open and
  // carries one part per picture of this stream (not for HEAD).
  std::shared_ptr<PictureStream> stream;

  size_t BodySize() const { return has_body && body ? body->size() : 0; }
};

// Hands a finished reply to the connection that asked for it; any thread may
// call it, once.
using SendReply = std::function<void(HttpReply)>;

// Status line and header lines, each ending in CR LF, then the empty line.
std::string FormatReplyHead(const HttpReply& reply, const std::string& server);

// A live-stream part's own header lines for a picture of size bytes, and
// the boundary that ends the part (and opens the next).
std::string StreamPartHead(size_t size);
std::string StreamPartTail();

// The reply for a failure while producing it: status 500 with the message
// as its body; the header lines already set stay.
void MakeServerError(HttpReply& reply, const std::string& message);

}  // namespace orvika
