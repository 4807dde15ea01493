/*
 * Builds the text around a reply's payload, while the payload bytes themselves are sent elsewhere.
 * An ordinary reply needs one head; a live stream needs a part head before each picture and a part
 * tail after it.
 */
#include "net/server/http_reply.h"

#include <memory>

namespace orvika {

namespace {

void AppendLine(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

}  // namespace

std::string FormatReplyHead(const HttpReply& reply, const std::string& server) {
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(reply.status_code);
  out += ' ';
  out += reply.status_text;
  out += "\r\n";
  AppendLine(out, "Connection", reply.connection);
  AppendLine(out, "Content-Type", reply.content_type);
  // has_body decides, not the size: a null body still announces a length of 0.
  if (reply.has_body)
    AppendLine(out, "Content-Length", std::to_string(reply.BodySize()));
  if (!reply.cache_control.empty())
    AppendLine(out, "Cache-control", reply.cache_control);
  if (!reply.expires.empty())
    AppendLine(out, "Expires", reply.expires);
  if (!reply.pragma.empty())
    AppendLine(out, "Pragma", reply.pragma);
  AppendLine(out, "Server", server);
  out += "\r\n";
  return out;
}

std::string StreamPartHead(size_t size) {
  return "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

std::string StreamPartTail() {
  // The leading CR LF belongs to the boundary, so it is not counted in the part's Content-Length.
  return std::string("\r\n--") + kStreamBoundary + "\r\n";
}

void MakeServerError(HttpReply& reply, const std::string& message) {
  reply.status_code = 500;
  reply.status_text = "Internal Server Error";
  reply.has_body = true;
  // A new buffer replaces the pointer, so other holders of the previous body keep their bytes
  // unchanged.
  reply.body = std::make_shared<const ByteBuffer>(message.begin(), message.end());
}

}  // namespace orvika
