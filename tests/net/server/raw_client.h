#pragma once
// A plain POSIX TCP client on 127.0.0.1 for talking to the server byte by byte.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvika::test {

class RawClient {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
  explicit RawClient(uint16_t port);
  ~RawClient();
  RawClient(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // False when the peer is gone.
  bool Send(std::string_view bytes);
  void ShutdownWrite();

  struct Received {
    std::string bytes;
    bool closed = false;  // the server closed (or reset) the connection
  };
  // Reads until the server closes, or until limit passes.
  Received ReadToClose(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  int fd_ = -1;
};

// Sends request, then reads the whole reply up to the server's close.
RawClient::Received Exchange(uint16_t port, std::string_view request);

// Whether a connection to 127.0.0.1:port is accepted.
bool Connectable(uint16_t port);

}  // namespace orvika::test
