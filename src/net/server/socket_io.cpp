#include "net/server/socket_io.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orvika::socket_io {

namespace {

Result FromErrno() {
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return Result{Status::kWouldBlock, 0, 0};
  return Result{Status::kError, 0, errno};
}

}  // namespace

Result Accept(int listener, int& fd, uint32_t& peer) {
  for (;;) {
    // The address comes with the accept itself: no second call per
    // connection.
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &size,
                   SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      peer = address.ss_family == AF_INET
                 ? ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr)
                 : 0;
      return Result{Status::kDone, 0, 0};
    }
    if (errno != EINTR)
      return FromErrno();
  }
}

void Close(int fd) {
  ::close(fd);
}

}  // namespace orvika::socket_io
