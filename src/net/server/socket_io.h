#pragma once
// The one socket call the snapshot server makes itself: asio's accept cannot
// hand over a socket that is already non-blocking and close-on-exec, which
// accept4 does in one call. POSIX; another platform supplies its own
// socket_io.cpp.

#include <cstddef>
#include <cstdint>

namespace orvika::socket_io {

enum class Status {
  kDone,        // bytes moved (or a connection accepted)
  kWouldBlock,  // nothing to do until the socket is ready
  kEnd,         // the peer closed its side (reads only)
  kError,       // the connection is unusable
};

struct Result {
  Status status = Status::kError;
  size_t bytes = 0;
  int error = 0;  // errno for kError
};

// Accepts one pending connection as a non-blocking, close-on-exec socket
// into fd, with the peer's IPv4 address (host order; 0 for another family)
// in peer. kError carries the reason (EMFILE, ECONNABORTED...).
Result Accept(int listener, int& fd, uint32_t& peer);

void Close(int fd);

}  // namespace orvika::socket_io
