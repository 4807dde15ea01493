// The whole-body limit libcurl is given (CURLOPT_MAXFILESIZE_LARGE) bounds a
// snapshot, never a live stream once it is recognised: a stream's total is
// bounded by time alone, each part by the splitter. libcurl 7.88 applies the
// limit to a declared Content-Length only; from 8.4 on it also stops a
// transfer once that many bytes have arrived. A stream that declares a length
// above the limit, and whose parts add up to more than it, shows the limit
// with either.

#include <gtest/gtest.h>

#include "fake_camera.h"
#include "net/snapshot_client.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraReply;
using test::FakeCamera;

const std::vector<uint8_t>& Jpeg() {
  static const std::vector<uint8_t> jpeg = test::MakeTestJpeg(64, 48);
  return jpeg;
}

// Counts the parts and ends the stream after `stop_after` of them.
class PartCounter : public SnapshotClient::StreamSink {
 public:
  PartCounter(SnapshotClient& client, size_t stop_after)
      : client_(client), stop_after_(stop_after) {}
  void Started() override { started_ = true; }
  void Part(ByteBuffer part) override {
    bytes_ += part.size();
    if (++parts_ == stop_after_)
      client_.EndStream();
  }
  bool started_ = false;
  size_t parts_ = 0;
  size_t bytes_ = 0;

 private:
  SnapshotClient& client_;
  size_t stop_after_;
};

SnapshotClient::Limits FourPictures() {
  SnapshotClient::Limits limits;
  limits.max_body = 4 * Jpeg().size();
  return limits;
}

CameraReply EndlessStreamDeclaring(size_t length) {
  CameraReply::Stream stream;
  stream.parts = {Jpeg()};
  CameraReply reply = CameraReply::Mjpeg(stream);
  reply.headers.push_back("Content-Length: " + std::to_string(length));
  return reply;
}

// A short body after a Content-Length above the limit: only the limit fails
// it at once; without it the fetch waits for the rest and finds it missing.
CameraReply SnapshotDeclaring(size_t length) {
  CameraReply reply = CameraReply::Jpeg(Jpeg());
  reply.framing = CameraReply::Framing::Close;
  reply.headers.push_back("Content-Length: " + std::to_string(length));
  return reply;
}

TEST(StreamBodyLimit, RecognisedStreamCarriesNoWholeBodyLimitAndASnapshotDoes) {
  const SnapshotClient::Limits limits = FourPictures();
  FakeCamera camera;
  camera.SetReply("/video.mjpg", EndlessStreamDeclaring(1000 * limits.max_body));
  camera.SetReply("/big.jpg", SnapshotDeclaring(limits.max_body + 1));
  SnapshotClient client(limits);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    PartCounter sink(client, 25);
    const auto stream = client.Fetch(camera.Url("/video.mjpg"), &sink);
    EXPECT_EQ(stream.status, SnapshotClient::Status::Aborted) << stream.error;
    EXPECT_TRUE(sink.started_);
    EXPECT_GE(sink.parts_, 25u);
    EXPECT_GT(sink.bytes_, 6 * limits.max_body);

    // The same handle right after the stream: the limit is back, whether
    // or not the caller would take a stream.
    PartCounter unused(client, 1);
    for (SnapshotClient::StreamSink* maybe : {static_cast<SnapshotClient::StreamSink*>(nullptr),
                                              static_cast<SnapshotClient::StreamSink*>(&unused)}) {
      const auto snapshot = client.Fetch(camera.Url("/big.jpg"), maybe);
      EXPECT_EQ(snapshot.status, SnapshotClient::Status::Failed);
      EXPECT_NE(snapshot.error.find("larger than " + std::to_string(limits.max_body)),
                std::string::npos)
          << snapshot.error;
    }
    EXPECT_FALSE(unused.started_);
  }
}

}  // namespace
}  // namespace orvika
