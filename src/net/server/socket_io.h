#pragma once
// The socket calls the snapshot server makes itself: asio's accept cannot
// hand over a socket that is already non-blocking and close-on-exec, which
// accept4 does in one call, and asio has no sendfile nor MSG_MORE. Linux;
// another platform supplies its own socket_io.cpp.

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

// Sends what the non-blocking socket takes of data; with more_follows the
// kernel holds a short tail back for what comes next (MSG_MORE), so a reply
// head and its body leave in the same packets.
Result Send(int socket, const char* data, size_t size, bool more_follows);

// Sends what the non-blocking socket takes of size bytes of file from
// offset, as page references (sendfile): the bytes are not copied.
Result SendFile(int socket, int file, size_t offset, size_t size);

// A write to a socket whose peer has gone raises SIGPIPE on the writing
// thread, and sendfile has no flag to stop that: each server thread blocks
// it for itself, and the call fails with EPIPE instead.
void BlockBrokenPipe();

}  // namespace orvika::socket_io
