#include "net/server/socket_io.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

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

Result Send(int socket, const char* data, size_t size, bool more_follows) {
  const int flags = MSG_NOSIGNAL | (more_follows ? MSG_MORE : 0);
  for (;;) {
    const ssize_t n = ::send(socket, data, size, flags);
    if (n >= 0)
      return Result{Status::kDone, static_cast<size_t>(n), 0};
    if (errno != EINTR)
      return FromErrno();
  }
}

Result SendFile(int socket, int file, size_t offset, size_t size) {
  for (;;) {
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(socket, file, &at, size);
    if (n > 0)
      return Result{Status::kDone, static_cast<size_t>(n), 0};
    // Nothing sent of a range the file holds: the file is sealed, so it
    // cannot have shrunk; report it rather than loop.
    if (n == 0)
      return Result{Status::kError, 0, EIO};
    if (errno != EINTR)
      return FromErrno();
  }
}

void BlockBrokenPipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace orvika::socket_io
