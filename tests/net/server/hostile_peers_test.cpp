// Clients that attack the server on purpose: a flood of connections and
// requests streamed without end. The server must keep its bounds, close them
// and go on serving everyone else.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback.h"
#include "resident_memory.h"
#include "server_fixture.h"
#include "test_jpeg.h"

namespace orvika::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kGet = "GET /image1.jpg HTTP/1.1\r\n\r\n";

// Samples on its own thread the resident size and, when given a server, its
// open connections, keeping the highest of each.
class PeakSampler {
 public:
  explicit PeakSampler(const HttpServer* server = nullptr)
      : server_(server), base_kb_(ResidentKb()), peak_kb_(base_kb_) {
    thread_ = std::thread([this] {
      while (!stop_) {
        Raise(peak_kb_, ResidentKb());
        if (server_)
          Raise(peak_open_, static_cast<long>(server_->OpenConnections()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~PeakSampler() {
    stop_ = true;
    thread_.join();
  }
  long GrowthKb() const { return peak_kb_ - base_kb_; }
  long PeakOpen() const { return peak_open_; }

 private:
  static void Raise(std::atomic<long>& peak, long now) {
    long seen = peak;
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }

  const HttpServer* server_;
  const long base_kb_;
  std::atomic<long> peak_kb_;
  std::atomic<long> peak_open_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One address may hold only half of the server's places: a flood that is
// to fill them all comes from several.
const char* const kFloodSources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};

const char* FloodSource(size_t i) {
  return kFloodSources[i % std::size(kFloodSources)];
}

// Sockets owned as a group and closed together.
class SocketGroup {
 public:
  SocketGroup() = default;
  ~SocketGroup() { CloseAll(); }
  SocketGroup(const SocketGroup&) = delete;
  SocketGroup& operator=(const SocketGroup&) = delete;

  // Starts a non-blocking connect from source; false when no socket could
  // be had.
  bool Connect(uint16_t port, const char* source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return false;
    try {
      BindSource(fd, source);
    } catch (const std::runtime_error&) {
      ::close(fd);
      return false;
    }
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      ::close(fd);
      return false;
    }
    fds_.push_back(fd);
    return true;
  }
  // Sends bytes on each socket once its connect completes; returns on how
  // many it went out whole.
  size_t SendAll(std::string_view bytes) {
    size_t sent = 0;
    for (const int fd : fds_) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 10'000) == 1 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                            static_cast<ssize_t>(bytes.size()))
        ++sent;
    }
    return sent;
  }
  void CloseAll() {
    for (const int fd : fds_)
      ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

// Room for count flood sockets on top of the server's own: raises the soft
// descriptor limit as far as the hard one allows and returns how many flood
// sockets fit.
size_t FloodRoom(size_t wanted, size_t server_connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 0;
  const rlim_t target = std::max<rlim_t>(limit.rlim_cur, 12000);
  if (limit.rlim_cur < target) {
    limit.rlim_cur = std::min(target, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const size_t spare = server_connections + 512;  // the server, the test, libraries
  return limit.rlim_cur > spare ? std::min<size_t>(wanted, limit.rlim_cur - spare) : 0;
}

// Asks for the picture until a reply comes; a flood may make the first
// tries be refused.
RawClient::Received ExchangeUntilServed(uint16_t port) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  RawClient::Received r;
  while (Clock::now() < deadline) {
    try {
      r = Exchange(port, kGet);
    } catch (const std::runtime_error&) {
      r = {};
    }
    if (!r.bytes.empty())
      return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return r;
}

class HostilePeersTest : public ServerFixture {
 protected:
  void SetUp() override { SetRemotePicture(MakeTestJpeg(64, 64)); }

  void ExpectServed() {
    const auto before = std::chrono::system_clock::now();
    const RawClient::Received r = ExchangeUntilServed(Port());
    ExpectPictureReply(r.bytes, RemoteBytes(), false, before, std::chrono::system_clock::now());
  }
};

struct FloodCase {
  const char* name;
  std::string bytes;  // what each flood client sends once connected
};

const FloodCase kFloodCases[] = {
    // The kernel hands silent clients over only after about a second.
    {"Silent", ""},
    {"UnfinishedRequests", "GET /image1.jpg HTTP/1.1\r\nHost: x\r\n"},
};

class FloodTest : public HostilePeersTest, public testing::WithParamInterface<FloodCase> {};

TEST_P(FloodTest, KeepsTheCapAndServesOthers) {
  ServerLimits limits = FastLimits();
  limits.idle_timeout = std::chrono::milliseconds(1500);
  limits.request_timeout = std::chrono::milliseconds(3000);
  const size_t count = FloodRoom(5000, limits.max_connections);
  if (count < 5000)
    std::cout << "[ NOTE     ] descriptor limit allows a flood of " << count << " only\n";
  ASSERT_GT(count, limits.max_connections) << "descriptor limit too low for a flood";
  StartServer(limits);

  SocketGroup flood;
  {
    PeakSampler peak(server_.get());
    for (size_t i = 0; i < count; ++i)
      ASSERT_TRUE(flood.Connect(Port(), FloodSource(i)))
          << "connect " << i << ": " << std::strerror(errno);
    if (!GetParam().bytes.empty()) {
      // Clients over the cap may be closed before their bytes go out.
      EXPECT_GT(flood.SendAll(GetParam().bytes), limits.max_connections);
    }
    // The flood really fills the server up to its cap...
    EXPECT_TRUE(WaitOpenConnections(limits.max_connections));
    // ...and others are served while every flood socket is still open on our
    // side.
    ExpectServed();
    EXPECT_TRUE(server_->IsBroadcasting());
    EXPECT_LE(static_cast<size_t>(peak.PeakOpen()), limits.max_connections);
    EXPECT_LT(peak.GrowthKb(), kMaxGrowthKb);
  }
  flood.CloseAll();
  EXPECT_TRUE(WaitOpenConnections(0));
  ExpectServed();
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodTest, testing::ValuesIn(kFloodCases),
                         [](const testing::TestParamInfo<FloodCase>& info) {
                           return std::string(info.param.name);
                         });

// Keeps count connections open for as long as it lives, from the flood's
// addresses in turn, reopening at once any the server closes: half stay
// silent, half send an unfinished request line and then nothing.
class RenewingFlood {
 public:
  RenewingFlood(uint16_t port, size_t count) : port_(port), slots_(count) {
    for (size_t i = 0; i < count; ++i)
      Open(i);
    thread_ = std::thread([this] { Run(); });
  }
  ~RenewingFlood() {
    stop_ = true;
    thread_.join();
    for (const pollfd& slot : slots_) {
      if (slot.fd >= 0)
        ::close(slot.fd);
    }
  }
  RenewingFlood(const RenewingFlood&) = delete;
  RenewingFlood& operator=(const RenewingFlood&) = delete;

  // Connections open on our side right now.
  size_t Held() const { return held_; }
  // Connections the server closed and we opened again.
  uint64_t Renewed() const { return renewed_; }

 private:
  static constexpr std::string_view kUnfinished = "GET /image1.jpg HTTP/1.1";

  bool Talker(size_t i) const { return i % 2 == 1; }

  void Open(size_t i) {
    pollfd& slot = slots_[i];
    slot = pollfd{-1, 0, 0};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return;  // tried again on the next round
    try {
      BindSource(fd, FloodSource(i));
    } catch (const std::runtime_error&) {
      ::close(fd);
      return;
    }
    const sockaddr_in address = LoopbackAddress(port_);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
      ::close(fd);
      return;
    }
    // Writable once connected: then the talkers send their bytes.
    slot = pollfd{fd, static_cast<short>(Talker(i) ? POLLOUT : POLLIN), 0};
    ++held_;
  }

  void Renew(size_t i) {
    ::close(slots_[i].fd);
    --held_;
    ++renewed_;
    Open(i);
  }

  void Run() {
    while (!stop_) {
      if (::poll(slots_.data(), slots_.size(), 20) <= 0)
        continue;
      for (size_t i = 0; i < slots_.size(); ++i) {
        pollfd& slot = slots_[i];
        if (slot.fd < 0) {
          Open(i);
          continue;
        }
        if (slot.revents & (POLLERR | POLLHUP)) {
          Renew(i);
        } else if (slot.revents & POLLIN) {
          char byte;
          const ssize_t n = ::recv(slot.fd, &byte, 1, 0);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            Renew(i);
        } else if (slot.revents & POLLOUT) {
          ::send(slot.fd, kUnfinished.data(), kUnfinished.size(), MSG_NOSIGNAL);
          slot.events = POLLIN;
        }
      }
    }
  }

  const uint16_t port_;
  std::vector<pollfd> slots_;  // used by the flood's thread only, once it runs
  std::atomic<size_t> held_{0};
  std::atomic<uint64_t> renewed_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One request on a fresh connection, as an ordinary client makes it: the
// reply, or nothing when the server closed the connection unanswered or the
// deadline passed.
std::string RequestOnce(uint16_t port, Clock::time_point deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return "";
  const sockaddr_in address = LoopbackAddress(port);
  std::string reply;
  const auto wait = [&](short events) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    return left > 0 && ::poll(&p, 1, static_cast<int>(left)) == 1;
  };
  int error = 0;
  socklen_t size = sizeof error;
  if ((::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
       errno == EINPROGRESS) &&
      wait(POLLOUT) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 &&
      ::send(fd, kGet.data(), kGet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kGet.size())) {
    char buffer[65536];
    while (wait(POLLIN)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0)
        reply.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        break;
    }
  }
  ::close(fd);
  return reply;
}

// Asks again, as a browser's user would, until a reply comes or limit
// passes.
std::string ServedWithin(uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string reply;
  while (reply.empty() && Clock::now() < deadline)
    reply = RequestOnce(port, deadline);
  return reply;
}

// Idle clients that keep coming back cannot hold every place: at the cap the
// one that has waited longest for its request makes room, so an ordinary
// client is served long before the silence limit would free anything.
TEST_F(HostilePeersTest, RenewingFloodDoesNotLockOutOrdinaryClients) {
  const ServerLimits limits;  // the real limits: 10 s of silence before a drop
  constexpr size_t kFlood = 5000;
  const size_t room = FloodRoom(kFlood, limits.max_connections);
  if (room < kFlood)
    GTEST_SKIP() << "the descriptor limit leaves room for " << room << " of " << kFlood
                 << " flood connections; raise the hard RLIMIT_NOFILE";
  StartServer(limits);

  PeakSampler peak(server_.get());
  RenewingFlood flood(Port(), kFlood);
  ASSERT_TRUE(WaitOpenConnections(limits.max_connections));
  // The flood is being closed and renewed before anyone asks.
  const auto renewing = Clock::now() + std::chrono::seconds(30);
  while (flood.Renewed() < 1000 && Clock::now() < renewing)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(flood.Renewed(), 1000u);

  // Half the silence limit per request: a client locked out until the flood
  // times out misses it by seconds, however slow the machine.
  const auto limit = limits.idle_timeout / 2;
  for (int i = 0; i < 5; ++i) {
    const auto before = std::chrono::system_clock::now();
    const std::string reply = ServedWithin(Port(), limit);
    ASSERT_FALSE(reply.empty()) << "request " << i << " not served within " << limit.count()
                                << " ms";
    ExpectPictureReply(reply, RemoteBytes(), false, before, std::chrono::system_clock::now());
  }
  // The flood was there all along.
  EXPECT_GE(flood.Held() + 64, kFlood);
  EXPECT_LE(static_cast<size_t>(peak.PeakOpen()), limits.max_connections);
}

struct StreamResult {
  bool closed = false;  // the server closed or reset the connection
  size_t sent = 0;
  std::string reply;
};

// Sends head, then filler over and over, until the server closes the
// connection, cap bytes are sent or the deadline passes.
StreamResult StreamUntilClosed(uint16_t port, std::string_view head, std::string_view filler,
                               size_t cap) {
  StreamResult result;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error("socket");
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  std::string chunk(head);
  std::string block;
  while (block.size() < 64 * 1024)
    block += filler;
  size_t offset = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!result.closed && result.sent < cap && Clock::now() < deadline) {
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0)
      continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0)
        result.reply.append(buffer, static_cast<size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR))
        result.closed = true;
      continue;
    }
    if (p.revents & POLLOUT) {
      if (offset == chunk.size()) {
        chunk = block;
        offset = 0;
      }
      const ssize_t n = ::send(fd, chunk.data() + offset, chunk.size() - offset, MSG_NOSIGNAL);
      if (n > 0) {
        offset += static_cast<size_t>(n);
        result.sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        result.closed = true;
      }
    }
  }
  ::close(fd);
  return result;
}

struct EndlessCase {
  const char* name;
  std::string head;
  std::string filler;  // repeated for ever
};

const EndlessCase kEndlessCases[] = {
    {"RequestLineWithoutEnd", "GET /", "a"},
    {"EmptyLinesWithoutEnd", "", "\r\n"},
    {"HeaderLineWithoutEnd", "GET /image1.jpg HTTP/1.1\r\nX-Long: ", "b"},
    {"HeaderLinesWithoutEnd", "GET /image1.jpg HTTP/1.1\r\n", "X-Filler: yes\r\n"},
    {"FoldedHeaderWithoutEnd", "GET /image1.jpg HTTP/1.1\r\nX-Fold: a\r\n", " more\r\n"},
    {"BodyWithoutEnd", "POST /image1.jpg HTTP/1.1\r\n\r\n", "x"},
};

class EndlessRequestTest : public HostilePeersTest,
                           public testing::WithParamInterface<EndlessCase> {};

// The times are the real ones, far longer than the test waits: only the size
// bounds can end these clients.
TEST_P(EndlessRequestTest, IsClosedByTheSizeBoundsWithoutReply) {
  StartServer(ServerLimits{});
  constexpr size_t kCap = 64 * 1024 * 1024;
  StreamResult r;
  {
    PeakSampler peak;
    r = StreamUntilClosed(Port(), GetParam().head, GetParam().filler, kCap);
    EXPECT_LT(peak.GrowthKb(), kMaxGrowthKb);
  }
  EXPECT_TRUE(r.closed) << r.sent << " bytes sent";
  EXPECT_LT(r.sent, kCap);
  EXPECT_EQ(r.reply, "");
  ExpectServed();
  EXPECT_TRUE(WaitOpenConnections(0));
}

INSTANTIATE_TEST_SUITE_P(Clients, EndlessRequestTest, testing::ValuesIn(kEndlessCases),
                         [](const testing::TestParamInfo<EndlessCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvika::test
