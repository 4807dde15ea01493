// One peer address cannot hold every place: it gets at most half of the
// connections and half of the streams, and at its share a newcomer of its
// own takes the place of its longest-waiting or slowest connection. Two
// loopback addresses play the flood and everyone else.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "raw_client.h"
#include "server_fixture.h"
#include "stream_client.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFlood = "127.0.0.1";
constexpr const char* kOther = "127.0.0.2";
// A client with this little room that never reads stalls a large reply at
// once.
constexpr int kTinyReceiveBuffer = 4096;

constexpr char kStreamRequest[] = "GET /live.mjpg HTTP/1.1\r\n\r\n";
constexpr char kBigRequest[] = "GET /big.jpg HTTP/1.1\r\n\r\n";

// The most a TCP socket's send buffer may grow to (the last figure of
// tcp_wmem), at least 4 MiB.
size_t MaxSendBuffer() {
  std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
  size_t low = 0, initial = 0, most = 0;
  file >> low >> initial >> most;
  return std::max<size_t>(most, 4 * 1024 * 1024);
}

// Offers each subscriber one picture, at once.
class OnePicture : public PictureStream {
 public:
  explicit OnePicture(SharedBytes picture) : picture_(std::move(picture)) {}
  void Subscribe(std::weak_ptr<StreamSink> sink) override {
    if (const auto s = sink.lock())
      s->Offer(picture_);
  }
  void Unsubscribe(const StreamSink*) override {}

 private:
  SharedBytes picture_;
};

class PeerShareTest : public ServerFixture {
 protected:
  // The server goes before what its handler uses.
  ~PeerShareTest() override { server_.reset(); }

  // A server whose snapshots are body_ and whose streams carry it as their
  // one picture; nothing times out during a test.
  void StartPeerServer(size_t max_connections, size_t max_streams, int threads = 0) {
    ServerLimits limits = FastLimits();
    limits.idle_timeout = 120s;
    limits.request_timeout = 120s;
    limits.linger_timeout = 120s;
    limits.max_connections = max_connections;
    limits.max_streams = max_streams;
    limits.threads = threads;
    const auto stream = std::make_shared<OnePicture>(body_);
    StartServer(limits, [this, stream](const HttpRequest& request, SendReply send) {
      HttpReply reply;
      if (request.target.ends_with(".mjpg")) {
        // The head the real stream sends.
        reply.content_type = std::string("multipart/x-mixed-replace; boundary=") + kStreamBoundary;
        reply.cache_control = "no-cache";
        reply.pragma = "no-cache";
        reply.stream = stream;
      } else {
        reply.has_body = true;
        reply.body = body_;
      }
      // The reply goes out on this thread, as far as the socket takes it,
      // before send returns: a client that reads nothing is stalled by then.
      send(std::move(reply));
      std::lock_guard<std::mutex> lock(mutex_);
      ++answered_;
      answered_changed_.notify_all();
    });
  }

  // Waits until count requests have been answered in all.
  bool WaitAnswered(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return answered_changed_.wait_for(lock, 20s, [&] { return answered_ >= count; });
  }

  // Twice what the kernel may buffer for one socket, so a reply closed
  // midway never reaches its client whole.
  SharedBytes body_ = std::make_shared<const ByteBuffer>(2 * MaxSendBuffer(), 'b');
  std::mutex mutex_;
  std::condition_variable answered_changed_;
  size_t answered_ = 0;
};

// The whole snapshot reply: head and body.
bool WholeReply(const RawClient::Received& r, size_t body_size) {
  return r.closed && BodyOf(r.bytes).size() == body_size;
}

// Slow readers from one address (streams and snapshot replies nobody reads)
// used to take every place; now they hold half, the newest of them pushing
// out their own slowest, and another address is served all the while.
TEST_F(PeerShareTest, SlowReadersFromOneAddressLeaveRoomForAnother) {
  constexpr size_t kConnections = 16;
  constexpr size_t kStreams = 8;
  StartPeerServer(kConnections, kStreams);
  const size_t share = kConnections / 2;

  // Enough to fill every place: all the streams there are, then snapshots.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (size_t i = 0; i < kConnections; ++i) {
    flood.push_back(std::make_unique<RawClient>(Port(), kFlood, kTinyReceiveBuffer));
    flood.back()->Send(i < kStreams ? kStreamRequest : kBigRequest);
    // Each one's reply has stalled before the next comes.
    ASSERT_TRUE(WaitAnswered(i + 1)) << "flood request " << i;
  }
  EXPECT_TRUE(WaitOpenConnections(share));

  // The other address is served, a snapshot and a stream, while the flood
  // still holds its share.
  const RawClient::Received snapshot = Exchange(Port(), kBigRequest, kOther);
  EXPECT_TRUE(WholeReply(snapshot, body_->size())) << snapshot.bytes.size() << " bytes";
  StreamClient stream(Port(), kStreamGet, 0, kOther);
  EXPECT_EQ(stream.ReadHead(), StreamHead());
  const auto part = stream.NextPart();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->size(), body_->size());

  // One more from the flood's address takes the place of its own slowest,
  // the one whose reply has waited longest.
  flood.push_back(std::make_unique<RawClient>(Port(), kFlood, kTinyReceiveBuffer));
  flood.back()->Send(kBigRequest);
  ASSERT_TRUE(WaitAnswered(kConnections + 3));

  // Oldest first: the streams, then the first snapshot, were closed; the
  // rest are still there and get their whole reply.
  const size_t closed = flood.size() - share;
  for (size_t i = 0; i < flood.size(); ++i) {
    const RawClient::Received r = flood[i]->ReadToClose(30s);
    EXPECT_TRUE(r.closed) << i;
    if (i < closed)
      EXPECT_FALSE(WholeReply(r, body_->size())) << "flood client " << i << " was kept";
    else
      EXPECT_TRUE(WholeReply(r, body_->size())) << "flood client " << i << " was closed";
  }
}

// A stream that takes each picture as it comes is never slow: at its
// address's share it keeps its place, and a further stream from that address
// is closed at once while another address still gets one.
TEST_F(PeerShareTest, StreamsThatKeepUpKeepTheirPlaceAtTheirAddressShare) {
  body_ = std::make_shared<const ByteBuffer>(64 * 1024, 'p');
  // One thread: a part read whole here has been seen written whole there
  // before the next connection is taken.
  StartPeerServer(16, 4, 1);
  std::vector<std::unique_ptr<StreamClient>> keeping_up;
  for (int i = 0; i < 2; ++i) {
    keeping_up.push_back(std::make_unique<StreamClient>(Port(), kStreamGet, 0, kFlood));
    ASSERT_EQ(keeping_up.back()->ReadHead(), StreamHead());
    ASSERT_TRUE(keeping_up.back()->NextPart());
  }

  StreamClient refused(Port(), kStreamGet, 0, kFlood);
  EXPECT_FALSE(refused.ReadHead());
  EXPECT_TRUE(refused.Closed());
  EXPECT_EQ(refused.Unread(), "");

  StreamClient other(Port(), kStreamGet, 0, kOther);
  EXPECT_EQ(other.ReadHead(), StreamHead());
  EXPECT_TRUE(other.NextPart());
  // The two that kept up and the other address's stream.
  EXPECT_TRUE(WaitOpenConnections(3));
  for (const auto& stream : keeping_up)
    EXPECT_FALSE(stream->Closed());
}

// Idle connections from one address, however many, hold only its share:
// its newcomers push out its own oldest, never another address's.
TEST_F(PeerShareTest, IdleFloodFromOneAddressPushesOutOnlyItsOwn) {
  constexpr size_t kConnections = 8;
  StartPeerServer(kConnections, 4);
  // The other address came first, with unfinished requests.
  std::vector<RawClient> other;
  for (size_t i = 0; i < 3; ++i) {
    other.emplace_back(Port(), kOther);
    other.back().Send("GET /small HTTP/1.1\r\nHost:");
    ASSERT_TRUE(WaitOpenConnections(i + 1));
  }
  std::vector<RawClient> flood;
  for (size_t i = 0; i < 3 * kConnections; ++i) {
    flood.emplace_back(Port(), kFlood);
    flood.back().Send("GET / HTTP/1.1\r\nHost:");
    // Each newcomer is in before the next comes: the count grows until the
    // flood holds its share, then stays.
    ASSERT_TRUE(WaitOpenConnections(other.size() + std::min(i + 1, kConnections / 2))) << i;
  }
  // The other address's requests were kept all along and are answered.
  for (size_t i = 0; i < other.size(); ++i) {
    other[i].Send(" x\r\n\r\n");
    const RawClient::Received r = other[i].ReadToClose();
    EXPECT_TRUE(WholeReply(r, body_->size())) << i;
  }
}

// A connection that lingers after its reply, waiting for the client to
// close, gives its place up to a newcomer like one that never sent a
// request.
TEST_F(PeerShareTest, LingeringConnectionsMakeRoomAtTheCap) {
  body_ = std::make_shared<const ByteBuffer>(100, 'l');
  StartPeerServer(4, 2);
  const char* sources[] = {"127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.4"};
  std::vector<RawClient> lingering;
  for (const char* source : sources) {
    lingering.emplace_back(Port(), source);
    // Bytes past the request: the server waits for the client to close.
    lingering.back().Send("GET /small HTTP/1.1\r\n\r\nextra");
    EXPECT_TRUE(WholeReply(lingering.back().ReadToClose(), body_->size()));
  }
  ASSERT_TRUE(WaitOpenConnections(4));

  const RawClient::Received r = Exchange(Port(), "GET /small HTTP/1.1\r\n\r\n", kOther);
  EXPECT_TRUE(WholeReply(r, body_->size()));
  EXPECT_TRUE(WaitOpenConnections(3));
}

}  // namespace
}  // namespace orvika::test
