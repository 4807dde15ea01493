#pragma once
// What the snapshot HTTP server hands to its request handler, and the bounds
// it keeps every connection within.

#include <chrono>
#include <cstddef>
#include <functional>

#include "net/server/http_reply.h"
#include "net/server/http_request_reader.h"

namespace orvika {

// Called once for each GET, POST and HEAD request, on a server thread, with
// the request. It must not block for long; it answers by calling send once,
// at once or later from any thread. A handler that lets every copy of send go
// without calling it answers with the empty reply; one that throws answers
// with status 500 and the error's message.
using CommandHandler = std::function<void(const HttpRequest& request, SendReply send)>;

// Bounds the protocol leaves to us. Defaults are for the real program; tests
// shorten the times.
struct ServerLimits {
  RequestLimits request;
  // A client that sends nothing this long while its request is due, or
  // takes nothing of the reply this long, is dropped. (On Linux a client
  // that has sent nothing at all is handed to the server only after about a
  // second, so its clock starts then.)
  std::chrono::milliseconds idle_timeout{10'000};
  // The whole request must have arrived this long after the connection,
  // however slowly it trickles in.
  std::chrono::milliseconds request_timeout{30'000};
  // After the reply the server waits this long for the client to close
  // first, so bytes it never read cannot reset the reply away.
  std::chrono::milliseconds linger_timeout{2'000};
  // At most this many connections are open, at most half of them from one
  // peer address. A new one from an address at its half takes the place of
  // that address's oldest connection still waiting for its request or
  // lingering after its reply, else of its slowest reader (the reply that
  // has waited longest for the client); other addresses lose nothing. A new
  // one beyond the whole cap takes the place of the oldest connection of any
  // address that waits for its request or lingers. When no place can be
  // had, the new one is closed as soon as accepted.
  size_t max_connections = 1024;
  // At most this many live streams run at once, at most half of them from
  // one peer address; a stream from an address at its half takes the place
  // of that address's slowest stream (whose client leaves a part waiting
  // longest). A stream request that finds no place is closed at once.
  // Streams count toward max_connections too.
  size_t max_streams = 256;
  // How long stopping waits for open connections to end.
  std::chrono::milliseconds stop_timeout{5'000};
  // Threads serving all connections; 0 picks 2 to 4 by the number of cores.
  int threads = 0;
  // Pending connections the kernel may queue (it caps this at somaxconn).
  int backlog = 4096;
};

}  // namespace orvika
