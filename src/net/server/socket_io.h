#pragma once
// The few non-blocking socket calls the snapshot server makes itself, so a
// request whose bytes are already there costs only its accept, one read, one
// write and the close; the reactor is asked to wait only when a call would
// block. POSIX; another platform supplies its own socket_io.cpp.

#include <cstddef>
#include <string_view>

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
// into fd. kError carries the reason (EMFILE, ECONNABORTED...).
Result Accept(int listener, int& fd);

Result Receive(int fd, char* buffer, size_t size);

// Writes as much of first, second and third as the socket takes, in one
// call; never raises SIGPIPE.
Result Send(int fd, std::string_view first, std::string_view second, std::string_view third = {});

void ShutdownSend(int fd);
void Close(int fd);

}  // namespace orvika::socket_io
