// The server's own socket calls on a real loopback connection: sending from a
// file, and what a client that went away costs.

#include "net/server/socket_io.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "media/jpeg_image.h"
#include "net/server/picture_file.h"

namespace orvika::test {
namespace {

// A connected loopback pair: the server's end and the client's.
struct Pair {
  int server = -1;
  int client = -1;
  Pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), size), 0);
    server = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
    ::close(listener);
  }
  ~Pair() {
    ::close(server);
    if (client >= 0)
      ::close(client);
  }
  std::string Receive(size_t size) {
    std::string out(size, '\0');
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::recv(client, out.data() + done, size - done, 0);
      if (n <= 0)
        break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
  }
};

TEST(SocketIoTest, HeadThenFileRangeArriveExactly) {
  ByteBuffer bytes(200'000);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(i * 31 + 5);
  const auto file = PictureFile::Make(bytes);
  ASSERT_TRUE(file);
  Pair pair;
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  std::string received;
  std::thread reader([&] { received = pair.Receive(head.size() + bytes.size()); });
  size_t sent = 0;
  while (sent < head.size()) {
    const auto r = socket_io::Send(pair.server, head.data() + sent, head.size() - sent, true);
    ASSERT_EQ(r.status, socket_io::Status::kDone);
    sent += r.bytes;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    const auto r =
        socket_io::SendFile(pair.server, file->Fd(), file->Body().offset + at, bytes.size() - at);
    if (r.status == socket_io::Status::kWouldBlock) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(r.status, socket_io::Status::kDone);
    at += r.bytes;
  }
  reader.join();
  EXPECT_TRUE(received == head + std::string(bytes.begin(), bytes.end()));
}

TEST(SocketIoTest, SendingFromAFileToAGoneClientFailsWithoutKillingTheProcess) {
  ByteBuffer bytes(100'000, 7);
  const auto file = PictureFile::Make(bytes);
  ASSERT_TRUE(file);
  Pair pair;
  // The client resets the connection; the first send learns of it, and
  // every later one would raise SIGPIPE, which sendfile cannot be told not
  // to (a server thread blocks it for itself).
  linger reset{1, 0};
  ::setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(pair.client);
  pair.client = -1;
  ::usleep(50'000);
  socket_io::Result first;
  socket_io::Result later;
  std::thread server_thread([&] {
    socket_io::BlockBrokenPipe();
    first = socket_io::SendFile(pair.server, file->Fd(), 0, bytes.size());
    later = socket_io::SendFile(pair.server, file->Fd(), 0, bytes.size());
  });
  server_thread.join();
  EXPECT_EQ(first.status, socket_io::Status::kError);
  EXPECT_EQ(later.status, socket_io::Status::kError);
  EXPECT_EQ(later.error, EPIPE);
}

}  // namespace
}  // namespace orvika::test
