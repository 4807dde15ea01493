// The live stream through a real server on loopback: its address, its bytes,
// following the current source, slow clients and the limits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "media/jpeg_encoder.h"
#include "media/jpeg_image.h"
#include "server_fixture.h"
#include "stream_client.h"
#include "test_jpeg.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;

// Timing for tests that count parts: no repeat gets in the way.
PictureHub::Timing NoRepeat() {
  PictureHub::Timing timing;
  timing.repeat = std::chrono::hours(1);
  return timing;
}

std::string AsString(const ByteBuffer& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A photo-like JPEG (noise compresses badly), different for every seed.
ByteBuffer NoisyJpeg(int width, int height, uint32_t seed) {
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (uint8_t& p : bitmap.pixels) {
    seed = seed * 1103515245u + 12345u;
    p = static_cast<uint8_t>(seed >> 16);
  }
  JpegEncoder encoder;
  return encoder.Encode(bitmap);
}

SharedJpeg Decode(const std::string& bytes) {
  JpegDecoder decoder;
  DecodeResult r = decoder.Decode(std::make_shared<const ByteBuffer>(bytes.begin(), bytes.end()));
  EXPECT_TRUE(r.image) << r.error;
  return r.image;
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The picture files this process holds open (sealed memory files).
size_t OpenPictureFiles() {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    if (target.rfind("/memfd:orvika-picture", 0) == 0)
      ++count;
  }
  return count;
}

class StreamTest : public ServerFixture {
 protected:
  // Puts a new remote picture in place and tells the service, as the
  // poller's success does.
  void Show(const ByteBuffer& jpeg) {
    SetRemotePicture(jpeg);
    service_->PictureChanged();
  }
  void ShowFrame(SharedVideoFrame frame) {
    capture_.SetFrame(std::move(frame));
    service_->PictureChanged();
  }
  SharedBytes RemoteShared() const { return shown_->JpegBytes(); }
};

// --- The address and the reply's bytes ---

enum class Expect { kStream, kPicture, kEmpty };

struct AddressCase {
  const char* name;
  std::string image_name;
  std::string request;
  Expect expect;
  bool close_sending = false;  // the client then closes its sending side
};

class StreamAddressTest : public StreamTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(StreamAddressTest, AnswersAsExpected) {
  const AddressCase& c = GetParam();
  MakeService(NoRepeat());
  SetImageName(c.image_name);
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  switch (c.expect) {
    case Expect::kStream: {
      StreamClient client(Port(), c.request);
      if (c.close_sending)
        client.ShutdownWrite();
      EXPECT_EQ(client.ReadHead(), StreamHead());
      auto part = client.NextPart();
      ASSERT_TRUE(part);
      EXPECT_TRUE(*part == AsString(RemoteBytes()));
      // It stays open for the next picture.
      Show(MakeTestJpeg(80, 60));
      part = client.NextPart();
      ASSERT_TRUE(part);
      EXPECT_TRUE(*part == AsString(RemoteBytes()));
      break;
    }
    case Expect::kPicture: {
      const RawClient::Received reply = Exchange(Port(), c.request);
      EXPECT_EQ(reply.bytes.rfind(
                    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: image/jpg\r\n", 0),
                0u)
          << reply.bytes.substr(0, 200);
      EXPECT_TRUE(BodyOf(reply.bytes) == AsString(RemoteBytes()));
      break;
    }
    case Expect::kEmpty:
      EXPECT_EQ(Exchange(Port(), c.request).bytes, EmptyReply());
      break;
  }
}

const AddressCase kAddressCases[] = {
    {"ExtensionReplaced", "image1.jpg", "GET /image1.mjpg HTTP/1.1\r\n\r\n", Expect::kStream},
    {"Post", "image1.jpg", "POST /image1.mjpg HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
     Expect::kStream},
    {"PostBodyUntilClose", "image1.jpg", "POST /image1.mjpg HTTP/1.1\r\n\r\nbody", Expect::kStream,
     true},
    {"QueryDropped", "image1.jpg", "GET /image1.mjpg?t=5 HTTP/1.1\r\n\r\n", Expect::kStream},
    {"EscapesDecoded", "image1.jpg", "GET /image%31.%6Djpg HTTP/1.1\r\n\r\n", Expect::kStream},
    {"AbsoluteTarget", "image1.jpg", "GET http://127.0.0.1:1/image1.mjpg HTTP/1.1\r\n\r\n",
     Expect::kStream},
    {"CaseSensitive", "image1.jpg", "GET /Image1.mjpg HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"ExtensionCaseSensitive", "image1.jpg", "GET /image1.MJPG HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"ExtensionNotAppended", "image1.jpg", "GET /image1.jpg.mjpg HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"SnapshotKeepsItsName", "image1.jpg", "GET /image1.jpg HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"NoExtensionAppends", "image1", "GET /image1.mjpg HTTP/1.1\r\n\r\n", Expect::kStream},
    {"LastExtensionOnly", "a.tar.gz", "GET /a.tar.mjpg HTTP/1.1\r\n\r\n", Expect::kStream},
    {"DotInFolderIsNoExtension", "cam.v2/pic", "GET /cam.v2/pic.mjpg HTTP/1.1\r\n\r\n",
     Expect::kStream},
    {"EmptyName", "", "GET /.mjpg HTTP/1.1\r\n\r\n", Expect::kStream},
    {"EmptyNameSnapshotAtRoot", "", "GET / HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"NameIsTheStreamNameSnapshot", "image1.mjpg", "GET /image1.mjpg HTTP/1.1\r\n\r\n",
     Expect::kPicture},
    {"NameIsTheStreamNameNoOther", "image1.mjpg", "GET /image1.mjpg.mjpg HTTP/1.1\r\n\r\n",
     Expect::kEmpty},
    // The addresses other tools are set up with.
    {"ActionSnapshot", "image1.jpg", "GET /?action=snapshot HTTP/1.1\r\n\r\n", Expect::kPicture},
    {"ActionStream", "image1.jpg", "GET /?action=stream HTTP/1.1\r\n\r\n", Expect::kStream},
    {"ActionAmongOthers", "image1.jpg", "GET /?n=0.5&action=snapshot&x HTTP/1.1\r\n\r\n",
     Expect::kPicture},
    {"ActionAbsoluteTarget", "image1.jpg", "GET http://127.0.0.1:1/?action=stream HTTP/1.1\r\n\r\n",
     Expect::kStream},
    {"ActionFirstCounts", "image1.jpg", "GET /?action=x&action=stream HTTP/1.1\r\n\r\n",
     Expect::kEmpty},
    {"ActionUnknown", "image1.jpg", "GET /?action=snapshots HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"ActionOnlyAtRoot", "image1.jpg", "GET /x?action=snapshot HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"RootWithoutAction", "image1.jpg", "GET /?snapshot HTTP/1.1\r\n\r\n", Expect::kEmpty},
    {"EmptyNameRootIsThePictureWhateverTheQuery", "", "GET /?action=stream HTTP/1.1\r\n\r\n",
     Expect::kPicture},
};

INSTANTIATE_TEST_SUITE_P(Addresses, StreamAddressTest, testing::ValuesIn(kAddressCases),
                         [](const testing::TestParamInfo<AddressCase>& info) {
                           return info.param.name;
                         });

TEST_F(StreamTest, HeadGetsTheHeadAloneAndCountsNoStream) {
  SetRemotePicture(MakeTestJpeg(64, 48));
  ServerLimits limits = FastLimits();
  limits.max_streams = 1;
  StartServer(limits);
  StreamClient stream(Port());
  ASSERT_EQ(stream.ReadHead(), StreamHead());
  ASSERT_TRUE(stream.NextPart());
  // The only stream runs, and still HEAD gets its head, whole, then the close.
  const RawClient::Received reply = Exchange(Port(), "HEAD /image1.mjpg HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, StreamHead());
  EXPECT_EQ(service_->StreamClients(), 1u);
}

// --- What goes out ---

TEST_F(StreamTest, EachNewPictureGoesOnceAndTheStreamFollowsTheSource) {
  MakeService(NoRepeat());
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  StreamClient client(Port());
  ASSERT_EQ(client.ReadHead(), StreamHead());
  auto part = client.NextPart();
  ASSERT_TRUE(part);
  EXPECT_TRUE(*part == AsString(RemoteBytes())) << "the remote bytes exactly as received";

  // Told again and again of a change, with no new picture: nothing more.
  for (int i = 0; i < 5; ++i) {
    service_->PictureChanged();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(client.NextPart(300ms)) << "a picture went out twice";
  EXPECT_EQ(client.Unread(), "--orvikaframe\r\n");

  Show(MakeTestJpeg(80, 60));
  part = client.NextPart();
  ASSERT_TRUE(part);
  EXPECT_TRUE(*part == AsString(RemoteBytes()));

  // A local device becomes current: its frames, encoded.
  shown_->SetCurrentCam(-1);
  ShowFrame(PatternFrame(96, 72));
  part = client.NextPart();
  ASSERT_TRUE(part);
  SharedJpeg decoded = Decode(*part);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Width(), 96);
  EXPECT_EQ(decoded->Height(), 72);
  ShowFrame(PatternFrame(112, 84));
  part = client.NextPart();
  ASSERT_TRUE(part);
  decoded = Decode(*part);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Width(), 112);

  // Back to the remote camera, with no word from anyone: its picture again.
  shown_->SetCurrentCam(0);
  part = client.NextPart();
  ASSERT_TRUE(part);
  EXPECT_TRUE(*part == AsString(RemoteBytes()));
  EXPECT_FALSE(client.NextPart(300ms));
}

// The window's poller and capture side tell the shown source, not the
// service; with no periodic look the stream hears of it from there alone.
TEST_F(StreamTest, AChangeToldToTheShownSourceReachesTheStream) {
  PictureHub::Timing timing = NoRepeat();
  timing.look = std::chrono::hours(1);
  MakeService(timing);
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  StreamClient client(Port());
  ASSERT_EQ(client.ReadHead(), StreamHead());
  ASSERT_TRUE(client.NextPart());

  SetRemotePicture(MakeTestJpeg(80, 60));
  shown_->PictureChanged();
  const auto part = client.NextPart();
  ASSERT_TRUE(part);
  EXPECT_TRUE(*part == AsString(RemoteBytes()));

  // Once the service is gone the source tells no one.
  server_.reset();
  service_.reset();
  shown_->PictureChanged();
}

TEST_F(StreamTest, WithNoNewPictureTheLastIsRepeated) {
  PictureHub::Timing timing;
  timing.repeat = 300ms;
  MakeService(timing);
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  StreamClient client(Port());
  ASSERT_EQ(client.ReadHead(), StreamHead());
  for (int i = 0; i < 3; ++i) {
    const auto part = client.NextPart();
    ASSERT_TRUE(part) << "part " << i;
    EXPECT_TRUE(*part == AsString(RemoteBytes()));
  }
}

// --- After a switch of source: the stream sends what the snapshot serves ---

struct SilentSource {
  const char* name;
  void (*choose)(ShownSource&);
};
void PrintTo(const SilentSource& source, std::ostream* os) {
  *os << source.name;
}

class SwitchToSilentSourceTest : public StreamTest,
                                 public testing::WithParamInterface<SilentSource> {};

// A device, or a network camera shown live, that has sent no frame yet: the
// snapshot has no picture, and the stream neither repeats the previous
// source's picture nor gives it to a newcomer; the first frame goes to both.
TEST_P(SwitchToSilentSourceTest, ThePreviousPictureIsNeitherRepeatedNorGivenToNewcomers) {
  PictureHub::Timing timing;
  timing.repeat = 300ms;
  MakeService(timing);
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  StreamClient client(Port());
  ASSERT_EQ(client.ReadHead(), StreamHead());
  const auto previous = client.NextPart();
  ASSERT_TRUE(previous);

  GetParam().choose(*shown_);
  shown_->PictureChanged();  // as the capture side's start tells
  const RawClient::Received snapshot = Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n");
  EXPECT_EQ(BodyOf(snapshot.bytes), "") << "the snapshot has a picture";

  // One repeat may have been on its way as the source changed; none after.
  auto next = client.NextPart(1s);
  if (next && *next == *previous)
    next = client.NextPart(1s);
  EXPECT_FALSE(next) << "the previous source's picture is sent again";
  StreamClient newcomer(Port());
  ASSERT_EQ(newcomer.ReadHead(), StreamHead());
  ASSERT_TRUE(WaitFor([&] { return service_->StreamClients() == 2; }));
  EXPECT_FALSE(newcomer.NextPart(500ms)) << "a newcomer got the previous source's picture";

  ShowFrame(PatternFrame(96, 72));
  for (StreamClient* c : {&client, &newcomer}) {
    const auto part = c->NextPart();
    ASSERT_TRUE(part);
    const SharedJpeg decoded = Decode(*part);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width(), 96);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SwitchToSilentSourceTest,
    testing::Values(SilentSource{"Device", [](ShownSource& s) { s.SetCurrentCam(-1); }},
                    SilentSource{"LiveNetworkCamera",
                                 [](ShownSource& s) {
                                   s.SetSource({SourceKind::kRtspCamera, s.CurrentCam()});
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Another snapshot camera becomes current: until its first picture arrives
// the snapshot serves the previous one, and so does the stream, repeats and
// newcomers included.
TEST_F(StreamTest, BetweenTwoSnapshotCamerasThePreviousPictureStaysUntilTheNextArrives) {
  PictureHub::Timing timing;
  timing.repeat = 300ms;
  MakeService(timing);
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  StreamClient client(Port());
  ASSERT_EQ(client.ReadHead(), StreamHead());
  ASSERT_TRUE(client.NextPart());
  const std::string previous = AsString(RemoteBytes());

  shown_->SetCurrentCam(1);
  shown_->PictureChanged();
  const RawClient::Received snapshot = Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(BodyOf(snapshot.bytes) == previous);
  auto part = client.NextPart();
  ASSERT_TRUE(part) << "the picture is no longer repeated";
  EXPECT_TRUE(*part == previous);
  StreamClient newcomer(Port());
  ASSERT_EQ(newcomer.ReadHead(), StreamHead());
  part = newcomer.NextPart();
  ASSERT_TRUE(part) << "a newcomer got nothing";
  EXPECT_TRUE(*part == previous);

  Show(MakeTestJpeg(80, 60));
  for (StreamClient* c : {&client, &newcomer}) {
    // A repeat of the previous picture may come first.
    part = c->NextPart();
    if (part && *part == previous)
      part = c->NextPart();
    ASSERT_TRUE(part);
    EXPECT_TRUE(*part == AsString(RemoteBytes()));
  }
}

TEST_F(StreamTest, NothingGoesOutBeforeTheFirstPicture) {
  MakeService(NoRepeat());
  StartServer();
  StreamClient client(Port());
  ASSERT_EQ(client.ReadHead(), StreamHead());
  EXPECT_EQ(client.Unread(), "--orvikaframe\r\n");
  EXPECT_FALSE(client.NextPart(500ms));
  Show(MakeTestJpeg(64, 48));
  const auto part = client.NextPart();
  ASSERT_TRUE(part);
  EXPECT_TRUE(*part == AsString(RemoteBytes()));
}

TEST_F(StreamTest, ManyClientsShareOneEncodePerFrame) {
  MakeService(NoRepeat());
  shown_->SetCurrentCam(-1);
  StartServer();
  std::vector<std::unique_ptr<StreamClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(std::make_unique<StreamClient>(Port()));
    ASSERT_EQ(clients.back()->ReadHead(), StreamHead());
  }
  ASSERT_TRUE(WaitFor([&] { return service_->StreamClients() == 20; }));
  constexpr int kFrames = 8;
  for (int f = 0; f < kFrames; ++f) {
    ShowFrame(PatternFrame(64 + 16 * f, 48));
    // A snapshot of the same frame shares the encoding too.
    const RawClient::Received snapshot = Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n");
    SharedJpeg decoded = Decode(BodyOf(snapshot.bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width(), 64 + 16 * f);
    for (auto& client : clients) {
      const auto part = client->NextPart();
      ASSERT_TRUE(part) << "frame " << f;
      EXPECT_TRUE(*part == BodyOf(snapshot.bytes)) << "frame " << f;
    }
  }
  EXPECT_EQ(service_->LocalPicturesProduced(), static_cast<uint64_t>(kFrames));
}

TEST_F(StreamTest, StreamAndSnapshotClientsShareOneFileOfEachPicture) {
  MakeService(NoRepeat());
  Show(NoisyJpeg(320, 240, 1));
  StartServer();
  std::vector<std::unique_ptr<StreamClient>> clients;
  for (int i = 0; i < 12; ++i) {
    clients.push_back(std::make_unique<StreamClient>(Port()));
    ASSERT_EQ(clients.back()->ReadHead(), StreamHead());
  }
  ASSERT_TRUE(WaitFor([&] { return service_->StreamClients() == 12; }));
  for (uint32_t seed = 2; seed < 6; ++seed) {
    Show(NoisyJpeg(320, 240, seed));
    const std::string picture = AsString(RemoteBytes());
    ASSERT_GE(picture.size(), 4096u);  // large enough to go from a file
    for (auto& client : clients) {
      // Past the first picture, which a client may have met before or after
      // its subscription.
      auto part = client->NextPart();
      while (part && *part != picture)
        part = client->NextPart();
      ASSERT_TRUE(part) << "picture " << seed;
    }
    for (int i = 0; i < 3; ++i) {
      const RawClient::Received snapshot = Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n");
      EXPECT_TRUE(BodyOf(snapshot.bytes) == picture) << "picture " << seed;
    }
    // Twelve streams and three snapshots of this picture: one file, plus at
    // most the previous picture's, not yet dropped.
    EXPECT_GE(OpenPictureFiles(), 1u) << "picture " << seed;
    EXPECT_LE(OpenPictureFiles(), 2u) << "picture " << seed;
  }
}

// --- Slow clients and limits ---

TEST_F(StreamTest, SlowClientHoldsAtMostOnePictureAndIsDroppedAtTheSilenceLimit) {
  MakeService(NoRepeat());
  ServerLimits limits = FastLimits();
  // Long enough for all the pictures below to go out while the slow client
  // is still there, even under a sanitizer on a busy machine.
  limits.idle_timeout = 8s;
  std::vector<ByteBuffer> pictures;
  for (uint32_t seed = 1; seed < 40; ++seed)
    pictures.push_back(NoisyJpeg(640, 480, seed));
  Show(pictures[0]);
  StartServer(limits);

  // Reads nothing at all, not even the head.
  StreamClient slow(Port(), kStreamGet, 4096);
  StreamClient good(Port());
  ASSERT_EQ(good.ReadHead(), StreamHead());
  ASSERT_TRUE(good.NextPart());
  ASSERT_TRUE(WaitFor([&] { return service_->StreamClients() == 2; }));

  // Many pictures, each taken by the good client before the next, far more
  // than the sockets' buffers hold.
  std::vector<std::weak_ptr<const ByteBuffer>> sent;
  for (size_t i = 1; i < pictures.size(); ++i) {
    Show(pictures[i]);
    sent.push_back(RemoteShared());
    const auto part = good.NextPart();
    ASSERT_TRUE(part) << "picture " << i;
    ASSERT_TRUE(*part == AsString(pictures[i])) << "picture " << i;
  }
  ASSERT_EQ(service_->StreamClients(), 2u) << "the slow client went before the silence limit";
  size_t alive = 0;
  for (const auto& picture : sent)
    alive += picture.expired() ? 0 : 1;
  ASSERT_EQ(service_->StreamClients(), 2u);
  // The slot's picture, plus the slow client's part in progress and its one
  // pending picture: never a queue.
  EXPECT_LE(alive, 3u);

  EXPECT_TRUE(WaitFor([&] { return service_->StreamClients() == 1; }, 30s));
  EXPECT_TRUE(slow.WaitClosed(20s));
  // The good one goes on.
  Show(NoisyJpeg(640, 480, 99));
  const auto part = good.NextPart();
  ASSERT_TRUE(part);
  EXPECT_TRUE(*part == AsString(RemoteBytes()));
}

TEST_F(StreamTest, StreamOutlivesTheRequestLimitAndWaitsForPicturesWithoutLimit) {
  MakeService(NoRepeat());
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();  // whole request within 1.5 s, silence 0.4 s
  StreamClient client(Port());
  ASSERT_EQ(client.ReadHead(), StreamHead());
  ASSERT_TRUE(client.NextPart());
  std::this_thread::sleep_for(2500ms);
  Show(MakeTestJpeg(80, 60));
  const auto part = client.NextPart();
  ASSERT_TRUE(part) << "the stream was closed";
  EXPECT_TRUE(*part == AsString(RemoteBytes()));
}

// Each address may hold half of the streams: two fill them all.
const char* const kStreamAddresses[] = {"127.0.0.1", "127.0.0.2"};

TEST_F(StreamTest, StreamsBeyondTheLimitAreClosedAtOnce) {
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  const ServerLimits limits;
  std::vector<std::unique_ptr<StreamClient>> streams;
  for (size_t i = 0; i < limits.max_streams; ++i) {
    streams.push_back(
        std::make_unique<StreamClient>(Port(), kStreamGet, 0, kStreamAddresses[i % 2]));
    ASSERT_EQ(streams.back()->ReadHead(), StreamHead()) << "stream " << i;
  }
  {
    StreamClient refused(Port(), kStreamGet, 0, "127.0.0.3");
    EXPECT_FALSE(refused.ReadHead());
    EXPECT_TRUE(refused.Closed());
    EXPECT_EQ(refused.Unread(), "");
  }
  // Snapshots are no streams.
  const RawClient::Received snapshot = Exchange(Port(), "GET /image1.jpg HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(BodyOf(snapshot.bytes) == AsString(RemoteBytes()));
  // A stream that ends makes room for the next.
  streams.pop_back();
  ASSERT_TRUE(WaitFor([&] { return service_->StreamClients() == limits.max_streams - 1; }));
  StreamClient next(Port(), kStreamGet, 0, "127.0.0.3");
  EXPECT_EQ(next.ReadHead(), StreamHead());
  EXPECT_TRUE(next.NextPart());
  EXPECT_EQ(service_->StreamClients(), limits.max_streams);
}

TEST_F(StreamTest, StreamsCountTowardTheConnectionCapButAreNeverEvicted) {
  MakeService(NoRepeat());
  ServerLimits limits = FastLimits();
  limits.max_connections = 3;
  limits.idle_timeout = 10s;
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer(limits);
  // From three addresses, each within its share.
  const char* const sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  std::vector<std::unique_ptr<StreamClient>> streams;
  for (const char* source : sources) {
    streams.push_back(std::make_unique<StreamClient>(Port(), kStreamGet, 0, source));
    ASSERT_EQ(streams.back()->ReadHead(), StreamHead());
    ASSERT_TRUE(streams.back()->NextPart());
  }
  // A newcomer finds every place taken by a client being answered.
  RawClient newcomer(Port(), "127.0.0.4");
  newcomer.Send("GET /image1.jpg HTTP/1.1\r\n\r\n");
  const RawClient::Received refused = newcomer.ReadToClose();
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.bytes, "");
  Show(MakeTestJpeg(80, 60));
  for (auto& stream : streams) {
    const auto part = stream->NextPart();
    ASSERT_TRUE(part);
    EXPECT_TRUE(*part == AsString(RemoteBytes()));
  }
}

TEST_F(StreamTest, SnapshotsAreServedWhileStalledStreamsRun) {
  MakeService(NoRepeat());
  ServerLimits limits = FastLimits();
  limits.idle_timeout = 30s;
  limits.threads = 2;
  Show(NoisyJpeg(640, 480, 1));
  StartServer(limits);
  // Streams that read nothing: every server thread has sockets it cannot
  // write to.
  std::vector<std::unique_ptr<StreamClient>> stalled;
  for (int i = 0; i < 40; ++i)
    stalled.push_back(std::make_unique<StreamClient>(Port(), kStreamGet, 4096));
  ASSERT_TRUE(WaitFor([&] { return service_->StreamClients() == 40; }));
  for (uint32_t seed = 2; seed < 20; ++seed)
    Show(NoisyJpeg(640, 480, seed));

  std::vector<std::future<RawClient::Received>> snapshots;
  for (int i = 0; i < 20; ++i) {
    snapshots.push_back(std::async(std::launch::async, [port = Port()] {
      return Exchange(port, "GET /image1.jpg HTTP/1.1\r\n\r\n");
    }));
  }
  for (auto& snapshot : snapshots) {
    const RawClient::Received reply = snapshot.get();
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(BodyOf(reply.bytes) == AsString(RemoteBytes()));
  }
  EXPECT_EQ(service_->StreamClients(), 40u);
}

TEST_F(StreamTest, AClientThatClosesIsGoneAtOnce) {
  MakeService(NoRepeat());
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  {
    StreamClient client(Port());
    ASSERT_EQ(client.ReadHead(), StreamHead());
    ASSERT_TRUE(client.NextPart());
    ASSERT_EQ(service_->StreamClients(), 1u);
  }
  // No picture is due to find out by a failed write.
  EXPECT_TRUE(WaitFor([&] { return service_->StreamClients() == 0; }, 5s));
  EXPECT_TRUE(WaitOpenConnections(0));
}

TEST_F(StreamTest, StoppingTheServerEndsItsStreams) {
  SetRemotePicture(MakeTestJpeg(64, 48));
  StartServer();
  std::vector<std::unique_ptr<StreamClient>> streams;
  for (int i = 0; i < 5; ++i) {
    streams.push_back(std::make_unique<StreamClient>(Port()));
    ASSERT_EQ(streams.back()->ReadHead(), StreamHead());
    ASSERT_TRUE(streams.back()->NextPart());
  }
  ASSERT_TRUE(WaitFor([&] { return service_->StreamClients() == 5; }));
  EXPECT_NO_THROW(server_->SetBroadcasting(false));
  for (auto& stream : streams)
    EXPECT_TRUE(stream->WaitClosed());
  EXPECT_EQ(service_->StreamClients(), 0u);
}

}  // namespace
}  // namespace orvika::test
