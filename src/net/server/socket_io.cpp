#include "net/server/socket_io.h"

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

Result Accept(int listener, int& fd) {
  for (;;) {
    fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0)
      return Result{Status::kDone, 0, 0};
    if (errno != EINTR)
      return FromErrno();
  }
}

void Close(int fd) {
  ::close(fd);
}

}  // namespace orvika::socket_io
