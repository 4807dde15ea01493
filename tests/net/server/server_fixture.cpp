/*
 * Sets up a snapshot service over a shown source and a capture, puts a real HTTP server in front
 * of it on demand, and checks replies byte for byte. The constructor makes the service, and
 * StartServer takes its handler unless the test passes one, so a service with other timing has to
 * be made before the server starts. Tests place a picture in the shown source and compare what
 * arrives with RemoteBytes.
 */
#include "server_fixture.h"

#include <thread>

#include "media/jpeg_image.h"
#include "net/server/http_date.h"

namespace orvika::test {

ServerFixture::ServerFixture() {
  MakeService({});
}

void ServerFixture::MakeService(PictureHub::Timing stream_timing) {
  // Assignment alone would build the new service while the old one still existed, both working on
  // the same shown_.
  service_.reset();
  service_ = std::make_unique<SnapshotService>(
      shown_, [this](Bitmap& bitmap) { return capture_.GrabFrame(bitmap); },
      [this] { return capture_.LatestFrame(); }, stream_timing);
}

ServerFixture::~ServerFixture() {
  // The server goes before the service it calls.
  server_.reset();
}

ServerLimits ServerFixture::FastLimits() {
  ServerLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(400);
  limits.request_timeout = std::chrono::milliseconds(1500);
  limits.linger_timeout = std::chrono::milliseconds(400);
  return limits;
}

void ServerFixture::StartServer(ServerLimits limits, CommandHandler handler) {
  if (!handler)
    handler = service_->Handler();
  server_ = std::make_unique<HttpServer>(std::move(handler), limits);
  // Port 0 lets the system pick a free port, which LocalPort then reports.
  server_->SetDefaultPort(0);
  server_->SetBroadcasting(true);
  ASSERT_TRUE(server_->IsBroadcasting());
  ASSERT_NE(server_->LocalPort(), 0);
}

// Waits for exactly count, not at least count, and returns at the first match, so a later change
// goes unseen.
bool ServerFixture::WaitOpenConnections(size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server_->OpenConnections() != count) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ServerFixture::SetImageName(const std::string& name) {
  shown_->SetImageName(name);
}

void ServerFixture::SetRemotePicture(const ByteBuffer& jpeg) {
  JpegDecoder decoder;
  // Decoding happens before the lock is taken, and a JPEG that fails to decode leaves the slot as
  // it was. Image and ready flag then change together under the lock.
  DecodeResult decoded = decoder.Decode(std::make_shared<const ByteBuffer>(jpeg));
  ASSERT_TRUE(decoded.image) << decoded.error;
  PictureSlot& picture = shown_->Picture();
  std::lock_guard<std::mutex> lock(picture.FImageLock);
  picture.FJpeg = decoded.image;
  picture.FImageReady = true;
}

ByteBuffer ServerFixture::RemoteBytes() const {
  const SharedBytes bytes = shown_->JpegBytes();
  return bytes ? *bytes : ByteBuffer{};
}

std::string PictureHead(size_t length, const std::string& expires) {
  return "HTTP/1.1 200 OK\r\n"
         "Connection: close\r\n"
         "Content-Type: image/jpg\r\n"
         "Content-Length: " +
         std::to_string(length) +
         "\r\n"
         "Cache-control: no-cache\r\n"
         "Expires: " +
         expires +
         "\r\n"
         "Pragma: no-cache\r\n"
         "Server: Orvika/1.2\r\n"
         "\r\n";
}

std::string EmptyReply() {
  return "HTTP/1.1 200 OK\r\n"
         "Connection: close\r\n"
         "Content-Type: text/html\r\n"
         "Server: Orvika/1.2\r\n"
         "\r\n";
}

void ExpectPictureReply(const std::string& reply, const ByteBuffer& body, bool head,
                        SystemTime before, SystemTime after) {
  const std::string key = "\r\nExpires: ";
  const size_t start = reply.find(key);
  ASSERT_NE(start, std::string::npos) << reply.substr(0, 400);
  const size_t end = reply.find("\r\n", start + key.size());
  ASSERT_NE(end, std::string::npos);
  const std::string expires = reply.substr(start + key.size(), end - start - key.size());

  bool in_range = false;
  // The reply's Expires depends on when it was made, so every second of the window is tried. With
  // before at 10:00:00.7 and after at 10:00:02.1, the times tried are :00, :01 and :02; without
  // the floor, they would start at .7 and miss none but end on :01.
  for (auto t = std::chrono::floor<std::chrono::seconds>(before); t <= after;
       t += std::chrono::seconds(1)) {
    in_range = in_range || FormatLocalDate(t) == expires;
  }
  EXPECT_TRUE(in_range) << "Expires: " << expires;

  std::string expected = PictureHead(body.size(), expires);
  // A HEAD reply still announces the full body length, but no body follows.
  if (!head)
    expected.append(body.begin(), body.end());
  // Compare heads readably, then the whole reply exactly.
  EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
            expected.substr(0, expected.find("\r\n\r\n") + 4));
  EXPECT_TRUE(reply == expected) << "reply of " << reply.size() << " bytes, expected "
                                 << expected.size();
}

// Cuts at the first blank line, so a body containing one stays whole. A reply with an unfinished
// head gives an empty string, the same as an empty body.
std::string BodyOf(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace orvika::test
