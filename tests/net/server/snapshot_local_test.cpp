// Serving the local capture device: frames encoded as JPEG, at most once per
// captured frame, through a real server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "media/jpeg_image.h"
#include "server_fixture.h"
#include "test_jpeg.h"

namespace orvika::test {
namespace {

using std::chrono::system_clock;

constexpr char kGet[] = "GET /image1.jpg HTTP/1.1\r\n\r\n";

SharedJpeg Decode(const std::string& body) {
  JpegDecoder decoder;
  DecodeResult r = decoder.Decode(std::make_shared<const ByteBuffer>(body.begin(), body.end()));
  EXPECT_TRUE(r.image) << r.error;
  return r.image;
}

uint32_t PixelAt(const JpegImage& image, int x, int y) {
  uint32_t p;
  std::memcpy(&p, image.Pixels() + static_cast<size_t>(y) * image.Stride() + x * 4, 4);
  return p & 0xffffff;
}

bool Near(uint32_t a, uint32_t b, int tolerance = 12) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
        tolerance) {
      return false;
    }
  }
  return true;
}

class SnapshotLocalTest : public ServerFixture {
 protected:
  void SetUp() override { shown_->SetCurrentCam(-1); }

  std::string GetBody() { return BodyOf(Exchange(Port(), kGet).bytes); }
};

TEST_F(SnapshotLocalTest, FrameIsServedAsJpegOfItsSizeAndColours) {
  // Rows padded past the picture's width, as capture buffers often are.
  capture_.SetFrame(PatternFrame(64, 48, 64 * 3 + 16));
  StartServer();
  const auto before = system_clock::now();
  const std::string reply = Exchange(Port(), kGet).bytes;
  const std::string body = BodyOf(reply);
  ExpectPictureReply(reply, ByteBuffer(body.begin(), body.end()), false, before,
                     system_clock::now());
  const SharedJpeg image = Decode(body);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 64);
  EXPECT_EQ(image->Height(), 48);
  for (const auto& [x, y] : {std::pair{16, 12}, {48, 12}, {16, 36}, {48, 36}}) {
    EXPECT_TRUE(Near(PixelAt(*image, x, y), PatternColour(x, y, 64, 48)))
        << x << "," << y << " is " << std::hex << PixelAt(*image, x, y);
  }
}

TEST_F(SnapshotLocalTest, RequestsForTheSameFrameShareOneEncoding) {
  capture_.SetFrame(PatternFrame(96, 64));
  StartServer();
  const std::string first = GetBody();
  const std::string second = GetBody();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  EXPECT_EQ(service_->LocalPicturesProduced(), 1u);
  const std::string head = Exchange(Port(), "HEAD /image1.jpg HTTP/1.1\r\n\r\n").bytes;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(first.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(service_->LocalPicturesProduced(), 1u);
  // Frames never went through the grab: they were encoded where they lie.
  EXPECT_EQ(capture_.Grabs(), 0);

  capture_.SetFrame(PatternFrame(48, 32));
  const SharedJpeg next = Decode(GetBody());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Width(), 48);
  EXPECT_EQ(service_->LocalPicturesProduced(), 2u);
}

TEST_F(SnapshotLocalTest, RequestsDuringAGrabShareItWithoutHoldingServerThreads) {
  // No frame yet: the grab makes a black picture of the stream size, and
  // blocks until released, as one behind a capture restart would.
  capture_.SetStreamSize(32, 24);
  capture_.HoldGrabs();
  std::atomic<int> returned{0};
  ServerLimits limits = FastLimits();
  limits.threads = 1;
  StartServer(limits, [&](const HttpRequest& request, SendReply send) {
    service_->CommandGet(request, std::move(send));
    ++returned;
  });
  std::vector<std::future<std::string>> bodies;
  for (int i = 0; i < 3; ++i)
    bodies.push_back(std::async(std::launch::async, [&] { return GetBody(); }));
  ASSERT_TRUE(capture_.WaitGrabsBegun(1, std::chrono::seconds(10)));
  // Every request left the server's only thread free while the grab waits.
  for (int i = 0; i < 500 && returned < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(returned, 3);
  // Meanwhile the server still answers other requests.
  EXPECT_EQ(Exchange(Port(), "GET / HTTP/1.1\r\n\r\n").bytes, EmptyReply());
  capture_.ReleaseGrabs();

  const std::string body = bodies[0].get();
  EXPECT_EQ(bodies[1].get(), body);
  EXPECT_EQ(bodies[2].get(), body);
  EXPECT_EQ(capture_.Grabs(), 1);
  const SharedJpeg image = Decode(body);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Width(), 32);
  EXPECT_EQ(image->Height(), 24);
  EXPECT_TRUE(Near(PixelAt(*image, 5, 5), 0x000000, 2));

  // A picture without a frame is not kept: the next request grabs again.
  GetBody();
  EXPECT_EQ(capture_.Grabs(), 2);
}

TEST_F(SnapshotLocalTest, WithoutAGraphThePictureIsEmpty) {
  StartServer();
  const auto before = system_clock::now();
  ExpectPictureReply(Exchange(Port(), kGet).bytes, {}, false, before, system_clock::now());
  EXPECT_EQ(capture_.Grabs(), 1);
}

TEST_F(SnapshotLocalTest, EncodingFailureGives500WithTheMessage) {
  // A frame whose rows are shorter than its width cannot be encoded.
  SharedVideoFrame good = PatternFrame(16, 16);
  auto broken = std::make_shared<VideoFrame>(*good);
  broken->stride = 10;
  capture_.SetFrame(SharedVideoFrame(good, broken.get()));
  StartServer();
  const std::string reply = Exchange(Port(), kGet).bytes;
  const std::string message = "JPEG encoder: rows shorter than the picture is wide";
  ASSERT_EQ(reply.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << reply;
  const std::string expires = reply.substr(reply.find("Expires: ") + 9, 31);
  std::string expected = PictureHead(message.size(), expires.substr(0, expires.find('\r')));
  expected.replace(0, expected.find("\r\n"), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(reply, expected + message);

  // A failure is not kept for later requests, and the server goes on.
  capture_.SetFrame(good);
  EXPECT_TRUE(Decode(GetBody()));
}

TEST_F(SnapshotLocalTest, SourceIsReadForEachRequest) {
  SetRemotePicture(MakeTestJpeg(20, 10));
  capture_.SetFrame(PatternFrame(30, 40));
  StartServer();
  EXPECT_EQ(Decode(GetBody())->Width(), 30);
  shown_->SetCurrentCam(0);
  const ByteBuffer remote = RemoteBytes();
  EXPECT_EQ(GetBody(), std::string(remote.begin(), remote.end()));
  shown_->SetCurrentCam(-2);
  EXPECT_EQ(Decode(GetBody())->Width(), 30);
}

}  // namespace
}  // namespace orvika::test
