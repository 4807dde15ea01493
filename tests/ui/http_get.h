#pragma once
// A minimal blocking HTTP/1.0 client for asking the snapshot server.

#include <cstdint>
#include <string>

#include "loopback.h"

namespace orvika::test {

struct HttpAnswer {
  bool connected = false;
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
};

// GET target from 127.0.0.1:port; waits at most a few seconds.
HttpAnswer HttpGet(uint16_t port, const std::string& target);

}  // namespace orvika::test
