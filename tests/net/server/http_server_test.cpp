// Switching the server on and off: binding, port changes, closing open
// connections, and a stop that cannot finish in time.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server_fixture.h"
#include "test_jpeg.h"

namespace orvika::test {
namespace {

// A port held by someone else: a listening socket on all addresses.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 4) != 0) {
      throw std::runtime_error("cannot hold a port");
    }
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~PortHolder() { ::close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class HttpServerTest : public ServerFixture {};

TEST_F(HttpServerTest, BindFailureLeavesItInactiveWithTheMessage) {
  PortHolder holder;
  HttpServer server(service_->Handler());
  for (const int32_t port : {static_cast<int32_t>(holder.Port()), -1, 65536, 70000}) {
    server.SetDefaultPort(port);
    EXPECT_EQ(ErrorOf([&] { server.SetBroadcasting(true); }),
              "Could not bind socket. Address and port are already in use.")
        << port;
    EXPECT_FALSE(server.IsBroadcasting());
    EXPECT_EQ(server.LocalPort(), 0);
  }
  // Once the port is free, the same object starts.
  server.SetDefaultPort(0);
  server.SetBroadcasting(true);
  EXPECT_TRUE(server.IsBroadcasting());
}

TEST_F(HttpServerTest, StartsAtTheDefaultPortAndRebindsAfterAPortChange) {
  SetRemotePicture(MakeTestJpeg(8, 8));
  uint16_t first = 0;
  uint16_t second = 0;
  {
    // Two ports known to be free a moment ago.
    PortHolder a;
    PortHolder b;
    first = a.Port();
    second = b.Port();
  }
  HttpServer server(service_->Handler(), FastLimits());
  EXPECT_EQ(server.DefaultPort(), 8084);
  server.SetDefaultPort(first);
  server.SetBroadcasting(true);
  EXPECT_EQ(server.LocalPort(), first);
  EXPECT_NE(Exchange(first, "GET /image1.jpg HTTP/1.1\r\n\r\n").bytes, "");

  // Writing the port while active only stores it.
  server.SetDefaultPort(second);
  EXPECT_EQ(server.LocalPort(), first);
  EXPECT_FALSE(Connectable(second));

  server.SetBroadcasting(false);
  EXPECT_FALSE(Connectable(first));
  server.SetBroadcasting(true);
  EXPECT_EQ(server.LocalPort(), second);
  EXPECT_NE(Exchange(second, "GET /image1.jpg HTTP/1.1\r\n\r\n").bytes, "");
  EXPECT_FALSE(Connectable(first));

  // Stopping frees the port at once: it can be bound again right away.
  server.SetBroadcasting(false);
  server.SetBroadcasting(true);
  EXPECT_EQ(server.LocalPort(), second);
}

TEST_F(HttpServerTest, SwitchingOnAgainKeepsOpenConnections) {
  StartServer();
  RawClient client(Port());
  client.Send("GET /nothing HT");
  server_->SetBroadcasting(true);
  client.Send("TP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadToClose().bytes, EmptyReply());
}

TEST_F(HttpServerTest, StoppingClosesIdleConnectionsAndReturns) {
  StartServer(ServerLimits{});  // long time-outs: only the stop can end them
  std::vector<RawClient> clients;
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back(Port());
    if (i % 2)
      clients.back().Send("GET /image1.jpg HTTP/1.1\r\nHost:");
  }
  // Every connection has been accepted before the stop.
  ASSERT_TRUE(WaitOpenConnections(clients.size()));

  server_->SetBroadcasting(false);
  EXPECT_FALSE(server_->IsBroadcasting());
  EXPECT_EQ(server_->OpenConnections(), 0u);
  for (RawClient& client : clients) {
    const RawClient::Received r = client.ReadToClose(std::chrono::seconds(2));
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.bytes, "");
  }
}

TEST_F(HttpServerTest, StopThatCannotFinishInTimeReportsTheTimeout) {
  // Shared with the handler, which may still be leaving it after this test's
  // body has returned: the server's threads are joined only at tear-down.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
  };
  const auto gate = std::make_shared<Gate>();
  ServerLimits limits = FastLimits();
  limits.stop_timeout = std::chrono::milliseconds(300);
  StartServer(limits, [gate](const HttpRequest&, SendReply send) {
    // Blocks a server thread, as a grab stuck behind a capture restart would.
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->release; });
    lock.unlock();
    send(HttpReply{});
  });
  const uint16_t port = Port();
  RawClient stuck(port);
  stuck.Send("GET / HTTP/1.1\r\n\r\n");
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(
        gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered; }));
  }

  EXPECT_EQ(ErrorOf([&] { server_->SetBroadcasting(false); }), "Terminate Thread Timeout");
  EXPECT_FALSE(server_->IsBroadcasting());
  EXPECT_FALSE(Connectable(port));

  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->release = true;
    gate->changed.notify_all();
  }
  // The stuck connection ends on its own, without a reply: it was closed.
  EXPECT_EQ(stuck.ReadToClose().bytes, "");

  // The server starts again, on the same port.
  server_->SetDefaultPort(port);
  server_->SetBroadcasting(true);
  EXPECT_EQ(server_->LocalPort(), port);
  EXPECT_EQ(Exchange(port, "GET / HTTP/1.1\r\n\r\n").bytes, EmptyReply());
}

// A handler that does not answer until the test says so.
struct StuckHandler {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  SendReply held;  // the answer a holding handler still owes

  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
  }
  void Enter(SendReply send) {
    std::lock_guard<std::mutex> lock(mutex);
    held = std::move(send);
    entered = true;
    changed.notify_all();
  }
};

struct StuckCase {
  const char* name;
  // Blocks the server thread that called it until released, else keeps its
  // answer for the test to send later from its own thread.
  bool blocks;
};

class StuckHandlerTest : public ServerFixture, public testing::WithParamInterface<StuckCase> {};

TEST_P(StuckHandlerTest, DestroyingTheServerAfterTheStopTimeoutIsBounded) {
  const auto stuck = std::make_shared<StuckHandler>();
  // Lives exactly as long as the server keeps the handler.
  auto token = std::make_shared<int>(0);
  const std::weak_ptr<int> kept = token;
  ServerLimits limits = FastLimits();
  limits.stop_timeout = std::chrono::milliseconds(300);
  const bool blocks = GetParam().blocks;
  StartServer(limits,
              [stuck, token = std::move(token), blocks](const HttpRequest&, SendReply send) {
                stuck->Enter(std::move(send));
                if (!blocks)
                  return;
                std::unique_lock<std::mutex> lock(stuck->mutex);
                stuck->changed.wait(lock, [&] { return stuck->released; });
                SendReply answer = std::move(stuck->held);
                lock.unlock();
                answer(HttpReply{});
              });
  RawClient client(Port());
  client.Send("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(stuck->WaitEntered());
  EXPECT_EQ(ErrorOf([&] { server_->SetBroadcasting(false); }), "Terminate Thread Timeout");

  auto destroyed =
      std::async(std::launch::async, [server = std::move(server_)]() mutable { server.reset(); });
  // Without a bound it would wait for the handler for ever.
  EXPECT_TRUE(destroyed.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
      << "the destructor is still waiting for the handler";

  // The handler comes back, and answers, long after the server is gone.
  {
    std::unique_lock<std::mutex> lock(stuck->mutex);
    stuck->released = true;
    stuck->changed.notify_all();
    if (!blocks) {
      SendReply answer = std::move(stuck->held);
      lock.unlock();
      answer(HttpReply{});
    }
  }
  destroyed.wait();
  // Whatever the server left to the handler is freed once it is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!kept.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(kept.expired());
  const RawClient::Received r = client.ReadToClose();
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
}

const StuckCase kStuckCases[] = {
    {"BlocksItsServerThread", true},
    {"AnswersLaterFromAnotherThread", false},
};

INSTANTIATE_TEST_SUITE_P(Handlers, StuckHandlerTest, testing::ValuesIn(kStuckCases),
                         [](const testing::TestParamInfo<StuckCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvika::test
