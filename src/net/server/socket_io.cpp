#include "net/server/socket_io.h"

#include <sys/socket.h>
#include <sys/uio.h>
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

Result Receive(int fd, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n > 0)
      return Result{Status::kDone, static_cast<size_t>(n), 0};
    if (n == 0)
      return Result{Status::kEnd, 0, 0};
    if (errno != EINTR)
      return FromErrno();
  }
}

Result Send(int fd, std::string_view first, std::string_view second, std::string_view third) {
  iovec parts[3];
  int count = 0;
  for (std::string_view part : {first, second, third}) {
    if (!part.empty()) {
      parts[count].iov_base = const_cast<char*>(part.data());
      parts[count].iov_len = part.size();
      ++count;
    }
  }
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0)
      return Result{Status::kDone, static_cast<size_t>(n), 0};
    if (errno != EINTR)
      return FromErrno();
  }
}

void ShutdownSend(int fd) {
  ::shutdown(fd, SHUT_WR);
}

void Close(int fd) {
  ::close(fd);
}

}  // namespace orvika::socket_io
