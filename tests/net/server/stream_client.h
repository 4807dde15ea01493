#pragma once
// A plain POSIX client of the live stream on 127.0.0.1: sends one request,
// then reads the reply head and the parts one by one, checking their framing
// byte for byte.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvika::test {

inline constexpr char kStreamGet[] = "GET /image1.mjpg HTTP/1.1\r\n\r\n";

// The stream reply's head, as sent before the first part's boundary.
std::string StreamHead();

class StreamClient {
 public:
  using Millis = std::chrono::milliseconds;

  // Connects and sends request; receive_buffer > 0 shrinks the socket's
  // receive buffer first (a slow client then fills up sooner); source, when
  // given, is the loopback address it connects from (see BindSource).
  explicit StreamClient(uint16_t port, std::string_view request = kStreamGet,
                        int receive_buffer = 0, const char* source = nullptr);
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  void ShutdownWrite();
  // The reply head through its empty line; none when it did not come whole.
  std::optional<std::string> ReadHead(Millis limit = std::chrono::seconds(10));
  // The next part's JPEG bytes; none on time-out or close, or (a test
  // failure) when the part is not framed as it must be.
  std::optional<std::string> NextPart(Millis limit = std::chrono::seconds(10));
  // Reads and drops everything until the server closes; false on time-out.
  bool WaitClosed(Millis limit = std::chrono::seconds(10));
  bool Closed() const { return closed_; }
  // Bytes received and not yet taken as a part.
  const std::string& Unread() const { return buffer_; }

 private:
  // Reads what arrives until deadline; false on time-out or close.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace orvika::test
