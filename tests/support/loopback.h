#pragma once
// Loopback addresses and ports for tests that open sockets themselves.

#include <netinet/in.h>

#include <cstdint>

namespace orvika::test {

// 127.0.0.1:port.
sockaddr_in LoopbackAddress(uint16_t port);

// A port nobody listened on, on any address, a moment ago; 0 when none could
// be had.
uint16_t FreePort();

}  // namespace orvika::test
