// rtsps cameras are trusted as https ones: a certificate the CA store vouches
// for is accepted, any other key is trusted on first use and recorded, and a
// camera that later shows another key is refused, before it is sent the
// password, until its line is removed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "capture_support.h"
#include "fake_rtsp_camera.h"
#include "media/capture_graph.h"
#include "scratch_dir.h"
#include "test_tls.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;

class RtspsTrustTest : public ::testing::Test {
 protected:
  static std::unique_ptr<FakeRtspCamera> Camera(const TlsIdentity& tls, int port = 0) {
    RtspCameraOptions options;
    options.width = 160;
    options.height = 120;
    options.port = port;
    options.user = "viewer";
    options.password = "secret";
    options.tls_pem = tls.cert_pem + tls.key_pem;
    return std::make_unique<FakeRtspCamera>(options);
  }
  StreamTrust Trust(std::string ca_file = "") const { return {known_, std::move(ca_file)}; }
  static std::string Line(const FakeRtspCamera& camera, const TlsIdentity& tls) {
    return "127.0.0.1:" + std::to_string(camera.Port()) + " " + tls.pin + "\n";
  }
  // Starts the camera in a fresh graph; true once a frame arrives, false
  // once the stream fails.
  static bool Shows(CaptureGraph& graph, const FakeRtspCamera& camera) {
    graph.StartStream(camera.Url("viewer:secret"));
    EXPECT_TRUE(WaitUntil(
        [&] { return graph.LatestFrame() != nullptr || !graph.StreamFault(1h).empty(); }, 30s));
    return graph.LatestFrame() != nullptr;
  }

  ScratchDir dir_;
  const std::filesystem::path known_ = dir_ / "orvika" / "known_cameras";
};

TEST_F(RtspsTrustTest, SelfSignedKeyIsTrustedOnFirstUseAndRecorded) {
  const TlsIdentity tls = SelfSignedIdentity();
  auto camera = Camera(tls);
  CaptureGraph graph({}, Trust());
  ASSERT_TRUE(Shows(graph, *camera)) << graph.StreamFault(1h);
  EXPECT_EQ(Slurp(known_), Line(*camera, tls));
  EXPECT_FALSE(graph.CertificateChanged());

  // The next start, and the next run of the program, find the key recorded.
  ASSERT_TRUE(Shows(graph, *camera)) << graph.StreamFault(1h);
  CaptureGraph restarted({}, Trust());
  ASSERT_TRUE(Shows(restarted, *camera)) << restarted.StreamFault(1h);
  EXPECT_EQ(Slurp(known_), Line(*camera, tls));
}

TEST_F(RtspsTrustTest, ChangedKeyIsRefusedUntilItsLineIsRemoved) {
  const TlsIdentity old_tls = SelfSignedIdentity();
  const TlsIdentity new_tls = SelfSignedIdentity();
  ASSERT_NE(old_tls.pin, new_tls.pin);
  auto camera = Camera(old_tls);
  const int port = camera->Port();
  CaptureGraph graph({}, Trust());
  ASSERT_TRUE(Shows(graph, *camera)) << graph.StreamFault(1h);
  const std::string recorded = Slurp(known_);

  camera.reset();
  camera = Camera(new_tls, port);  // the same camera with a new key
  for (int run = 0; run < 2; ++run) {
    EXPECT_FALSE(Shows(graph, *camera));
    EXPECT_TRUE(graph.CertificateChanged());
    const std::string fault = graph.StreamFault(1h);
    EXPECT_NE(fault.find("The camera's certificate has changed"), std::string::npos) << fault;
    EXPECT_NE(fault.find(known_.string()), std::string::npos) << fault;
  }
  EXPECT_TRUE(camera->Authorizations().empty()) << "a password went to an unknown key";
  EXPECT_EQ(Slurp(known_), recorded);

  Spill(known_, "");  // the user forgets the camera
  EXPECT_TRUE(Shows(graph, *camera)) << graph.StreamFault(1h);
  EXPECT_FALSE(graph.CertificateChanged());
  EXPECT_EQ(Slurp(known_), Line(*camera, new_tls));
}

// A line may list several keys, as libcurl reads it for https cameras.
TEST_F(RtspsTrustTest, AnyKeyOfARecordedListIsAccepted) {
  const TlsIdentity tls = SelfSignedIdentity();
  auto camera = Camera(tls);
  std::filesystem::create_directories(known_.parent_path());
  const std::string line = "127.0.0.1:" + std::to_string(camera->Port()) + " " +
                           SelfSignedIdentity().pin + ";" + tls.pin + "\n";
  Spill(known_, line);
  CaptureGraph graph({}, Trust());
  EXPECT_TRUE(Shows(graph, *camera)) << graph.StreamFault(1h);
  EXPECT_EQ(Slurp(known_), line);
}

TEST_F(RtspsTrustTest, CaVerifiedCameraNeedsNoRecord) {
  TestCa ca;
  const auto bundle = dir_ / "ca.pem";
  ca.WriteBundle(bundle);
  const TlsIdentity tls = ca.Issue();
  auto camera = Camera(tls);
  CaptureGraph graph({}, Trust(bundle.string()));
  ASSERT_TRUE(Shows(graph, *camera)) << graph.StreamFault(1h);
  EXPECT_FALSE(std::filesystem::exists(known_));

  // Without the CA the same camera is one to trust on first use.
  CaptureGraph unaware({}, Trust());
  ASSERT_TRUE(Shows(unaware, *camera)) << unaware.StreamFault(1h);
  EXPECT_EQ(Slurp(known_), Line(*camera, tls));
}

TEST_F(RtspsTrustTest, NoFolderForTheRecordMeansNoTrust) {
  auto camera = Camera(SelfSignedIdentity());
  CaptureGraph graph({}, StreamTrust{"", ""});
  EXPECT_FALSE(Shows(graph, *camera));
  EXPECT_FALSE(graph.CertificateChanged());
  EXPECT_TRUE(camera->Authorizations().empty());
}

}  // namespace
}  // namespace orvika::test
