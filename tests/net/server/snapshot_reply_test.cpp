// Which request gets which reply, byte for byte, from a real server serving
// the remote camera's picture.

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "server_fixture.h"
#include "test_jpeg.h"

namespace orvika::test {
namespace {

using std::chrono::system_clock;

// kPicture and kPictureHead differ only in whether the body follows the head. kEmpty is still a
// complete reply, whereas kNoReply means the connection closes without a single byte.
enum class Expect { kPicture, kPictureHead, kEmpty, kNoReply };

// One row of the table: the request text goes out exactly as written, line ends included, so a row
// can hold malformed input. The name becomes the test's suffix, so googletest needs it to be
// unique and made of letters, digits or underscores.
struct RequestCase {
  const char* name;
  std::string request;
  Expect expect;
};

class SnapshotReplyTest : public ServerFixture, public testing::WithParamInterface<RequestCase> {
 protected:
  // Runs anew for each row, so no row can be affected by what an earlier request did to the
  // server.
  void SetUp() override {
    SetRemotePicture(MakeTestJpeg(64, 48));
    StartServer();
  }
};

TEST_P(SnapshotReplyTest, AnswersAsExpected) {
  const RequestCase& c = GetParam();
  // The two clock readings enclose the whole exchange, because the Expires line is accepted only
  // if its second lies between them.
  const auto before = system_clock::now();
  const RawClient::Received reply = Exchange(Port(), c.request);
  const auto after = system_clock::now();
  EXPECT_TRUE(reply.closed) << "the connection stays open";
  switch (c.expect) {
    case Expect::kPicture:
      ExpectPictureReply(reply.bytes, RemoteBytes(), false, before, after);
      break;
    case Expect::kPictureHead:
      ExpectPictureReply(reply.bytes, RemoteBytes(), true, before, after);
      break;
    case Expect::kEmpty:
      EXPECT_EQ(reply.bytes, EmptyReply());
      break;
    case Expect::kNoReply:
      EXPECT_EQ(reply.bytes, "");
      break;
  }
}

// Rows expecting a picture show how the target is reduced to a name before it is compared. %31
// decodes to 1, while a broken %zz or a %00 vanishes whole, so /image1%zz.jpg becomes /image1.jpg.
// Scheme, host and query are cut off, and the slash inside ?x=/y must not be mistaken for the
// start of the path. Letter case counts in the path but not in the method. Unsupported methods and
// malformed requests get no reply at all, unlike a well-formed request for an unknown path.
const RequestCase kRequestCases[] = {
    {"Get11", "GET /image1.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", Expect::kPicture},
    {"Get10", "GET /image1.jpg HTTP/1.0\r\n\r\n", Expect::kPicture},
    {"AnyVersion", "GET /image1.jpg SPDY/9\r\n\r\n", Expect::kPicture},
    {"LowerCaseMethod", "get /image1.jpg HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"BareLineFeeds", "GET /image1.jpg HTTP/1.1\nHost: x\n\n", Expect::kPicture},
    {"KeepAliveAsked", "GET /image1.jpg HTTP/1.1\r\nConnection: keep-alive\r\n\r\n",
     Expect::kPicture},
    {"Query", "GET /image1.jpg?t=123 HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"Escape", "GET /image%31.jpg HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"EscapedSlash", "GET %2Fimage1.jpg HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"BrokenEscapeDropped", "GET /image1%zz.jpg HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"NulEscapeDropped", "GET /image1.jpg%00 HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"PlusKept", "GET /image+1.jpg HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"AbsoluteTarget", "GET http://camera.example:8084/image1.jpg HTTP/1.1\r\n\r\n",
     Expect::kPicture},
    {"AbsoluteTargetQuery", "GET http://camera.example/image1.jpg?x=/y HTTP/1.1\r\n\r\n",
     Expect::kPicture},
    {"CaseDiffers", "GET /Image1.jpg HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"Root", "GET / HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"OtherPath", "GET /images/image1.jpg HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"Head", "HEAD /image1.jpg HTTP/1.1\r\n\r\n", Expect::kPictureHead},
    {"HeadOther", "HEAD /x HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"GetWithBody", "GET /image1.jpg HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", Expect::kPicture},
    {"PostWithLength", "POST /image1.jpg HTTP/1.1\r\ncontent-length: 5\r\n\r\nhello",
     Expect::kPicture},
    {"PostZeroLength", "POST /image1.jpg HTTP/1.1\r\nContent-Length: 0\r\n\r\n", Expect::kPicture},
    {"PostOther", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", Expect::kEmpty},
    {"Put", "PUT /image1.jpg HTTP/1.1\r\n\r\n", Expect::kNoReply},
    {"Options", "OPTIONS * HTTP/1.1\r\n\r\n", Expect::kNoReply},
    {"NoSpace", "GET\r\n\r\n", Expect::kNoReply},
    {"EmptyLine", "\r\nGET /image1.jpg HTTP/1.1\r\n\r\n", Expect::kNoReply},
    {"BadLength", "GET /image1.jpg HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", Expect::kNoReply},
    {"ConflictingLengths",
     "POST /image1.jpg HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
     Expect::kNoReply},
};

INSTANTIATE_TEST_SUITE_P(Requests, SnapshotReplyTest, testing::ValuesIn(kRequestCases),
                         [](const testing::TestParamInfo<RequestCase>& info) {
                           return std::string(info.param.name);
                         });

// Has no SetUp, since each test must choose its own picture, limits or handler before the server
// starts.
class SnapshotReplyEdgeTest : public ServerFixture {};

// The path matches, so the client gets the picture reply with its Expires line and a zero-length
// body, not the reply for an unknown path.
TEST_F(SnapshotReplyEdgeTest, BeforeTheFirstSnapshotThePictureIsEmpty) {
  StartServer();
  const auto before = system_clock::now();
  const RawClient::Received reply = Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n");
  ExpectPictureReply(reply.bytes, {}, false, before, system_clock::now());
}

TEST_F(SnapshotReplyEdgeTest, NamesAreComparedAfterDecoding) {
  SetRemotePicture(MakeTestJpeg(16, 16));
  StartServer();
  struct Case {
    std::string name;
    std::string target;
    bool picture;
  };
  // A plus sign stays a plus: /a+b.jpg matches the name "a+b.jpg" but not "a b.jpg", which needs
  // %20. An empty name is matched by the bare slash, with or without a query. The bytes C3 A9 are
  // compared as they are, after decoding.
  const Case cases[] = {
      {"", "/", true},
      {"", "/?x", true},
      {"", "/x", false},
      {"a b.jpg", "/a%20b.jpg", true},
      {"a+b.jpg", "/a+b.jpg", true},
      {"a+b.jpg", "/a%2Bb.jpg", true},
      {"a b.jpg", "/a+b.jpg", false},
      {"caf\xc3\xa9.jpg", "/caf%C3%A9.jpg", true},
      {"dir/cam.jpg", "/dir/cam.jpg", true},
  };
  for (const Case& c : cases) {
    // The name changes while the server is running, so each request has to be compared with the
    // current name.
    SetImageName(c.name);
    const RawClient::Received reply = Exchange(Port(), "GET " + c.target + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.bytes != EmptyReply(), c.picture) << c.name << " <- " << c.target;
  }
}

// With no Content-Length, only the end of the client's sending marks the end of the body, so the
// server must hold its answer until then.
TEST_F(SnapshotReplyEdgeTest, PostWithoutLengthIsAnsweredOnceTheClientStopsSending) {
  SetRemotePicture(MakeTestJpeg(32, 32));
  StartServer(ServerLimits{});  // the real time-outs: the wait below must not end it
  RawClient client(Port());
  client.Send("POST /image1.jpg HTTP/1.1\r\n\r\nsome body ");
  client.Send("and more");
  const RawClient::Received early = client.ReadToClose(std::chrono::milliseconds(300));
  EXPECT_EQ(early.bytes, "") << "answered before the body ended";
  EXPECT_FALSE(early.closed);

  // Read only after the wait, so the Expires window opens when the body ends, not when the request
  // began.
  const auto before = system_clock::now();
  // Closes the sending direction only; the client can still receive the reply.
  client.ShutdownWrite();
  const RawClient::Received reply = client.ReadToClose();
  EXPECT_TRUE(reply.closed);
  ExpectPictureReply(reply.bytes, RemoteBytes(), false, before, system_clock::now());
}

TEST_F(SnapshotReplyEdgeTest, RequestInPiecesIsAnsweredOnce) {
  SetRemotePicture(MakeTestJpeg(40, 30));
  StartServer();
  const std::string request =
      "POST http://h/image1.jpg?q HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody";
  RawClient client(Port());
  const auto before = system_clock::now();
  // Single-byte sends let the server's reads end anywhere, even between \r and \n or inside the
  // body. The exact comparison below would also expose a second reply, as extra bytes.
  for (char c : request)
    ASSERT_TRUE(client.Send(std::string(1, c)));
  const RawClient::Received reply = client.ReadToClose();
  ExpectPictureReply(reply.bytes, RemoteBytes(), false, before, system_clock::now());
}

TEST_F(SnapshotReplyEdgeTest, ConcurrentClientsEachGetTheWholePicture) {
  SetRemotePicture(MakeTestJpeg(320, 240));
  StartServer();
  const ByteBuffer expected = RemoteBytes();
  constexpr int kClients = 16;
  constexpr int kRounds = 10;
  std::vector<std::future<int>> clients;
  for (int i = 0; i < kClients; ++i) {
    // launch::async gives each client a thread of its own; a deferred task would run only at
    // get(), one client after another. The captured locals outlive the tasks, because get() below
    // waits for each of them.
    clients.push_back(std::async(std::launch::async, [&] {
      int whole = 0;
      for (int r = 0; r < kRounds; ++r) {
        const std::string body = BodyOf(Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n").bytes);
        // Counts whole pictures, so a client that got every one returns 10, and the check stays on
        // the test's own thread.
        whole += body == std::string(expected.begin(), expected.end()) ? 1 : 0;
      }
      return whole;
    }));
  }
  for (auto& c : clients)
    EXPECT_EQ(c.get(), kRounds);
}

TEST_F(SnapshotReplyEdgeTest, PictureSwappedWhileServingKeepsEachReplyWhole) {
  const ByteBuffer first = MakeTestJpeg(200, 100);
  // The dimensions differ from the first picture's, so a body mixing the two would equal neither.
  const ByteBuffer second = MakeTestJpeg(100, 200, 50);
  SetRemotePicture(first);
  StartServer();
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i)
      SetRemotePicture(i % 2 ? first : second);
  });
  for (int i = 0; i < 50; ++i) {
    const std::string body = BodyOf(Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n").bytes);
    EXPECT_TRUE(body == std::string(first.begin(), first.end()) ||
                body == std::string(second.begin(), second.end()));
  }
  // Must come before join, as the swapper loops until it sees the flag. The loop above uses
  // EXPECT, not ASSERT, so a mismatch can't return early and destroy a thread that is still
  // joinable, which would end the process.
  stop = true;
  swapper.join();
}

TEST_F(SnapshotReplyEdgeTest, HandlerFailureIsAnsweredWith500AndItsMessage) {
  StartServer(FastLimits(),
              [](const HttpRequest&, SendReply) { throw std::runtime_error("Encoder broke"); });
  // The exception's text becomes the body, and "Encoder broke" is 13 bytes long.
  EXPECT_EQ(Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n").bytes,
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Connection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 13\r\n"
            "Server: Orvika/1.2\r\n"
            "\r\n"
            "Encoder broke");
  // HEAD keeps the Content-Length of 13 that GET would give, but the message itself is left out.
  EXPECT_EQ(Exchange(Port(), "HEAD / HTTP/1.1\r\n\r\n").bytes,
            "HTTP/1.1 500 Internal Server Error\r\n"
            "Connection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 13\r\n"
            "Server: Orvika/1.2\r\n"
            "\r\n");
}

// The handler returns without calling send, and its SendReply is destroyed unused; the client must
// still be answered rather than left waiting.
TEST_F(SnapshotReplyEdgeTest, HandlerThatNeverSendsGivesTheEmptyReply) {
  StartServer(FastLimits(), [](const HttpRequest&, SendReply) {});
  EXPECT_EQ(Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n").bytes, EmptyReply());
}

TEST_F(SnapshotReplyEdgeTest, HandlerMayAnswerLaterFromAnotherThread) {
  std::vector<std::thread> answering;
  // Guards the vector, which the handler fills on a server thread and the test reads on its own.
  std::mutex mutex;
  StartServer(FastLimits(), [&](const HttpRequest& request, SendReply send) {
    std::lock_guard<std::mutex> lock(mutex);
    // The thread takes its own copy of the document and ownership of send, so it needs nothing
    // from the handler's arguments after the handler returns.
    answering.emplace_back([document = request.document, send = std::move(send)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      HttpReply reply;
      reply.has_body = true;
      reply.body = std::make_shared<const ByteBuffer>(document.begin(), document.end());
      send(reply);
      send(HttpReply{});  // only the first reply counts
    });
  });
  // The handler echoes the decoded path: %21 becomes !, which makes "/late!" 6 bytes long.
  EXPECT_EQ(Exchange(Port(), "GET /late%21 HTTP/1.1\r\n\r\n").bytes,
            "HTTP/1.1 200 OK\r\n"
            "Connection: close\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: 6\r\n"
            "Server: Orvika/1.2\r\n"
            "\r\n"
            "/late!");
  // The reply can arrive while the answering thread is still in its second send, so it has to be
  // joined before the vector is destroyed. Holding the lock meanwhile can't deadlock, since the
  // answering threads don't take this mutex.
  std::lock_guard<std::mutex> lock(mutex);
  for (std::thread& t : answering)
    t.join();
}

}  // namespace
}  // namespace orvika::test
