/*
 * The constructor connects and sends the whole request with blocking calls; after that every
 * received byte passes through Fill into buffer_, and ReadHead and NextPart cut finished pieces
 * off its front. ReadHead has to come first, since NextPart expects a part's boundary at offset 0.
 * Whatever is incomplete at a time-out stays in buffer_, so the same call can be made again.
 * WaitClosed discards what it reads, which makes it a last step.
 */
#include "stream_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "raw_client.h"

namespace orvika::test {

namespace {

constexpr std::string_view kPartStart =
    "--orvikaframe\r\n"
    "Content-Type: image/jpeg\r\n"
    "Content-Length: ";

}  // namespace

std::string StreamHead() {
  return "HTTP/1.1 200 OK\r\n"
         "Connection: close\r\n"
         "Content-Type: multipart/x-mixed-replace; boundary=orvikaframe\r\n"
         "Cache-control: no-cache\r\n"
         "Pragma: no-cache\r\n"
         "Server: Orvika/1.2\r\n"
         "\r\n";
}

StreamClient::StreamClient(uint16_t port, std::string_view request, int receive_buffer,
                           const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Set before connect, because TCP settles its window scaling during the handshake.
  if (receive_buffer > 0)
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (source) {
    // The destructor does not run for a constructor that throws, so each failure path closes the
    // socket itself.
    try {
      BindSource(fd_, source);
    } catch (...) {
      ::close(fd_);
      throw;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(fd_);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  while (!request.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    request.remove_prefix(static_cast<size_t>(n));
  }
}

StreamClient::~StreamClient() {
  if (fd_ >= 0)
    ::close(fd_);
}

void StreamClient::ShutdownWrite() {
  ::shutdown(fd_, SHUT_WR);
}

bool StreamClient::Fill(std::chrono::steady_clock::time_point deadline) {
  if (closed_)
    return false;
  for (;;) {
    // Worked out anew each round, so interrupted calls do not extend the deadline; under 1 ms left
    // rounds down to 0 and counts as time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR)
      continue;
    // Zero bytes (an orderly close) and a receive error such as a reset both end here; a time-out
    // leaves closed_ false, which is how callers tell them apart.
    closed_ = true;
    return false;
  }
}

std::optional<std::string> StreamClient::ReadHead(Millis limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const size_t end = buffer_.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = buffer_.substr(0, end + 4);
      buffer_.erase(0, end + 4);
      return head;
    }
    if (!Fill(deadline))
      return std::nullopt;
  }
}

std::optional<std::string> StreamClient::NextPart(Millis limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  size_t header_end;
  while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill(deadline))
      return std::nullopt;
  }
  if (buffer_.compare(0, kPartStart.size(), kPartStart) != 0) {
    ADD_FAILURE() << "part header: " << buffer_.substr(0, header_end + 4);
    return std::nullopt;
  }
  const std::string digits = buffer_.substr(kPartStart.size(), header_end - kPartStart.size());
  // stoul alone would accept leading spaces, a sign or trailing text.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    ADD_FAILURE() << "Content-Length: " << digits;
    return std::nullopt;
  }
  const size_t length = std::stoul(digits);
  const size_t body = header_end + 4;
  // For a length of 500, the digits start at 57, header_end is 60 and body 64, so 566 bytes are
  // needed, the closing CR LF included.
  while (buffer_.size() < body + length + 2) {
    if (!Fill(deadline))
      return std::nullopt;
  }
  if (buffer_.compare(body + length, 2, "\r\n") != 0) {
    ADD_FAILURE() << "no CR LF after the part's " << length << " bytes";
    return std::nullopt;
  }
  std::string part = buffer_.substr(body, length);
  buffer_.erase(0, body + length + 2);
  return part;
}

bool StreamClient::WaitClosed(Millis limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!closed_) {
    if (!Fill(deadline) && !closed_)
      return false;
    buffer_.clear();
  }
  return true;
}

}  // namespace orvika::test
