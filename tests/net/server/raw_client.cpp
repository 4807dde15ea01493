/*
 * Opens blocking TCP connections to loopback and moves raw bytes over them without interpreting
 * HTTP, apart from leaving the end of a reply to the server's close. ConnectTo prepares the socket
 * in a fixed order, options, then source address, then connect, and RawClient owns the descriptor
 * from there on. Failures while connecting throw, whereas failures while sending or reading show
 * in the returned values.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvika::test {

namespace {

int ConnectTo(uint16_t port, const char* source, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Must come before connect, because the handshake already advertises a window based on this
  // size.
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (source) {
    // No RawClient owns the descriptor yet, so it has to be closed here before the error goes on.
    try {
      BindSource(fd, source);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  return fd;
}

}  // namespace

void BindSource(int fd, const char* source) {
  // The port is picked at connect, so many clients can share a source.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source, &address.sin_addr) != 1)
    throw std::runtime_error(std::string("not an IPv4 address: ") + source);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error(std::string("bind ") + source + ": " + std::strerror(errno));
}

RawClient::RawClient(uint16_t port, const char* source, int receive_buffer)
    : fd_(ConnectTo(port, source, receive_buffer)) {}

RawClient::~RawClient() {
  if (fd_ >= 0)
    ::close(fd_);
}

// The source is left with -1, which its destructor skips, so a vector of clients can grow without
// closing live connections.
RawClient::RawClient(RawClient&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

bool RawClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; SIGPIPE would end the whole test
    // process. A partial send just goes round again with the rest.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawClient::ShutdownWrite() {
  ::shutdown(fd_, SHUT_WR);
}

RawClient::Received RawClient::ReadToClose(std::chrono::milliseconds limit) {
  Received received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[65536];
  for (;;) {
    // Recomputed each round so that limit bounds the whole read, however slowly bytes trickle in.
    // On running out, the bytes so far are returned with closed still false.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return received;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return received;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    received.closed = true;  // EOF, or a reset
    return received;
  }
}

RawClient::Received Exchange(uint16_t port, std::string_view request, const char* source) {
  RawClient client(port, source);
  client.Send(request);
  return client.ReadToClose();
}

bool Connectable(uint16_t port) {
  try {
    RawClient client(port);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace orvika::test
