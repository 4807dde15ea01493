#pragma once
// A plain POSIX TCP client on loopback for talking to the server byte by byte.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvika::test {

// Makes fd's connections come from source, a loopback address such as
// "127.0.0.2", so a test can play several peers; throws std::runtime_error
// when it cannot.
void BindSource(int fd, const char* source);

class RawClient {
 public:
  // Connects to 127.0.0.1:port, from source when given (see BindSource);
  // receive_buffer > 0 shrinks the socket's receive buffer first, so a client
  // that does not read stalls the server's writes soon. Throws
  // std::runtime_error when it cannot connect.
  explicit RawClient(uint16_t port, const char* source = nullptr, int receive_buffer = 0);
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

// Sends request, from source when given, then reads the whole reply up to
// the server's close.
RawClient::Received Exchange(uint16_t port, std::string_view request, const char* source = nullptr);

// Whether a connection to 127.0.0.1:port is accepted.
bool Connectable(uint16_t port);

}  // namespace orvika::test
