// Hostile and careless clients: each is closed without a reply, and the
// server goes on serving everyone else.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "test_jpeg.h"

namespace orvika::test {
namespace {

struct HostileCase {
  const char* name;
  // Sent in one go; the server must close without answering.
  std::string bytes;
};

std::string LongHeaders(int lines) {
  std::string s = "GET /image1.jpg HTTP/1.1\r\n";
  for (int i = 0; i < lines; ++i)
    s += "X-Filler-" + std::to_string(i) + ": yes\r\n";
  return s;  // never ends
}

class HostileClientTest : public ServerFixture, public testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    SetRemotePicture(MakeTestJpeg(16, 16));
    StartServer();
  }
};

TEST_P(HostileClientTest, IsClosedWithoutReplyAndOthersAreStillServed) {
  RawClient client(Port());
  client.Send(GetParam().bytes);
  const RawClient::Received r = client.ReadToClose(std::chrono::seconds(10));
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
  EXPECT_NE(Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n").bytes, "");
}

const HostileCase kHostileCases[] = {
    {"RequestLineTooLong", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"},
    {"RequestLineNeverEnds", "GET /" + std::string(9000, 'a')},
    {"TooManyHeaderLines", LongHeaders(101) + "\r\n"},
    {"HeaderBlockTooLarge", "GET / HTTP/1.1\r\nX: " + std::string(17000, 'b') + "\r\n\r\n"},
    {"EndlessHeaders", LongHeaders(5000)},
    {"SilentAfterConnecting", ""},
    {"SilentInTheHeaders", "GET /image1.jpg HTTP/1.1\r\nHost: x\r\n"},
    {"BodyNeverCompletes", "POST /image1.jpg HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort"},
    {"BodyOverTheCap", "POST /image1.jpg HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n"},
    {"PostWithoutLengthNeverEnds", "POST /image1.jpg HTTP/1.1\r\n\r\nbody"},
};

INSTANTIATE_TEST_SUITE_P(Clients, HostileClientTest, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

class ServerLimitsTest : public ServerFixture {};

TEST_F(ServerLimitsTest, ClientTricklingBytesIsCutOffAtTheRequestDeadline) {
  StartServer();
  RawClient client(Port());
  // One byte every 100 ms keeps the idle time-out away, never the deadline.
  bool closed = false;
  const std::string header = "X-Slow: " + std::string(1000, 's');
  client.Send("GET / HTTP/1.1\r\n");
  for (size_t i = 0; i < header.size() && !closed; ++i) {
    closed = !client.Send(header.substr(i, 1)) ||
             client.ReadToClose(std::chrono::milliseconds(100)).closed;
  }
  EXPECT_TRUE(closed);
}

TEST_F(ServerLimitsTest, PostWithoutLengthOverTheBodyCapIsClosed) {
  ServerLimits limits = FastLimits();
  limits.request.max_body_bytes = 64 * 1024;
  StartServer(limits);
  RawClient client(Port());
  client.Send("POST /image1.jpg HTTP/1.1\r\n\r\n");
  bool sent = true;
  for (int i = 0; i < 16 && sent; ++i)
    sent = client.Send(std::string(8192, 'x'));
  client.ShutdownWrite();
  const RawClient::Received r = client.ReadToClose();
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, "");
}

TEST_F(ServerLimitsTest, FloodOfIdleConnectionsDoesNotStopService) {
  SetRemotePicture(MakeTestJpeg(64, 64));
  StartServer(ServerLimits{});  // idle clients are not timed out during the test
  std::vector<RawClient> flood;
  for (int i = 0; i < 400; ++i)
    flood.emplace_back(Port());
  const auto before = std::chrono::system_clock::now();
  const RawClient::Received r = Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n");
  ExpectPictureReply(r.bytes, RemoteBytes(), false, before, std::chrono::system_clock::now());
}

// Two addresses fill the server, each within its share of half the places,
// so a newcomer from a third finds it full.
const char* const kFillers[] = {"127.0.0.1", "127.0.0.2"};
constexpr const char* kNewcomer = "127.0.0.3";

TEST_F(ServerLimitsTest, AtTheCapTheLongestWaitingConnectionMakesRoom) {
  ServerLimits limits;  // idle clients are not timed out during the test
  limits.max_connections = 8;
  StartServer(limits);
  // Unfinished requests, admitted one after another, oldest first.
  std::vector<RawClient> idle;
  for (size_t i = 0; i < limits.max_connections; ++i) {
    idle.emplace_back(Port(), kFillers[i % 2]);
    idle.back().Send("GET / HTTP/1.1\r\nHost:");
    ASSERT_TRUE(WaitOpenConnections(i + 1));
  }

  // A newcomer is served, and the oldest waiting one is closed unanswered.
  EXPECT_EQ(Exchange(Port(), "GET / HTTP/1.1\r\n\r\n", kNewcomer).bytes, EmptyReply());
  const RawClient::Received dropped = idle.front().ReadToClose();
  EXPECT_TRUE(dropped.closed);
  EXPECT_EQ(dropped.bytes, "");
  EXPECT_TRUE(WaitOpenConnections(limits.max_connections - 1));
  // The others still get their answers.
  for (size_t i = 1; i < idle.size(); ++i) {
    idle[i].Send(" x\r\n\r\n");
    EXPECT_EQ(idle[i].ReadToClose().bytes, EmptyReply()) << i;
  }
}

TEST_F(ServerLimitsTest, AtTheCapConnectionsBeingAnsweredAreKeptAndNewOnesClosed) {
  ServerLimits limits;
  limits.max_connections = 8;
  // Holds every answer back until the test lets them go.
  std::mutex mutex;
  std::vector<SendReply> held;
  StartServer(limits, [&](const HttpRequest&, SendReply send) {
    std::lock_guard<std::mutex> lock(mutex);
    held.push_back(std::move(send));
  });
  std::vector<RawClient> waiting;
  for (size_t i = 0; i < limits.max_connections; ++i) {
    waiting.emplace_back(Port(), kFillers[i % 2]);
    waiting.back().Send("GET / HTTP/1.1\r\n\r\n");
  }
  ASSERT_TRUE(WaitOpenConnections(limits.max_connections));

  RawClient over(Port(), kNewcomer);
  over.Send("GET / HTTP/1.1\r\n\r\n");
  const RawClient::Received refused = over.ReadToClose();
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");

  std::vector<SendReply> answers;
  {
    std::lock_guard<std::mutex> lock(mutex);
    answers.swap(held);
  }
  EXPECT_EQ(answers.size(), limits.max_connections);
  for (SendReply& send : answers)
    send(HttpReply{});
  for (RawClient& client : waiting)
    EXPECT_EQ(client.ReadToClose().bytes, EmptyReply());
}

TEST_F(ServerLimitsTest, ClientThatNeverReadsTheReplyIsDropped) {
  // A body far larger than the socket buffers, to a client that never reads:
  // the write stalls and the idle time-out ends the connection.
  const auto big = std::make_shared<const ByteBuffer>(32 * 1024 * 1024, 'z');
  StartServer(FastLimits(), [big](const HttpRequest&, SendReply send) {
    HttpReply reply;
    reply.has_body = true;
    reply.body = big;
    send(reply);
  });
  const long owners = big.use_count();
  {
    RawClient lazy(Port());
    lazy.Send("GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(WaitOpenConnections(1));
    // The stalled write holds the shared body itself, not a copy.
    EXPECT_GT(big.use_count(), owners);
    EXPECT_TRUE(WaitOpenConnections(0));
    // The dropped reply no longer holds the body.
    EXPECT_EQ(big.use_count(), owners);
  }
}

}  // namespace
}  // namespace orvika::test
