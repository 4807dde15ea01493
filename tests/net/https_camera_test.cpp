// https cameras: a certificate the CA store vouches for is accepted, any
// other key is trusted on first use and recorded, and a camera that later
// shows another key is refused until its line is removed.

#include <gtest/gtest.h>

#include <optional>

#include "fake_camera.h"
#include "net/snapshot_client.h"
#include "net/snapshot_poller.h"
#include "poller_outcomes.h"
#include "scratch_dir.h"
#include "test_jpeg.h"
#include "test_tls.h"

namespace orvika {
namespace {

using test::CameraAuth;
using test::CameraReply;
using test::CameraStats;
using test::FakeCamera;
using test::Slurp;
using test::Spill;
using test::TlsIdentity;
using Status = SnapshotClient::Status;

const std::vector<uint8_t>& Jpeg() {
  static const std::vector<uint8_t> jpeg = test::MakeTestJpeg(64, 48);
  return jpeg;
}

class HttpsCameraTest : public testing::Test {
 protected:
  SnapshotClient::Trust Trust(std::string ca_file = "") const {
    return {known_, std::move(ca_file)};
  }
  std::unique_ptr<SnapshotClient> Client(std::string ca_file = "") const {
    return std::make_unique<SnapshotClient>(SnapshotClient::Limits{}, Trust(std::move(ca_file)));
  }
  // A camera serving the test picture at /snap.jpg.
  static std::unique_ptr<FakeCamera> Camera(const TlsIdentity& tls, uint16_t port = 0) {
    auto camera = std::make_unique<FakeCamera>(port, tls);
    camera->SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
    return camera;
  }
  static std::string Line(const FakeCamera& camera, const TlsIdentity& tls) {
    return "127.0.0.1:" + std::to_string(camera.Port()) + " " + tls.pin + "\n";
  }

  test::ScratchDir dir_;
  const std::filesystem::path known_ = dir_ / "orvika" / "known_cameras";
};

TEST_F(HttpsCameraTest, SelfSignedKeyIsTrustedOnFirstUseAndRecorded) {
  const TlsIdentity tls = test::SelfSignedIdentity();
  auto camera = Camera(tls);
  auto client = Client();
  const auto first = client->Fetch(camera->Url("/snap.jpg"));
  ASSERT_EQ(first.status, Status::Ok) << first.error;
  EXPECT_EQ(first.body, Jpeg());
  EXPECT_EQ(Slurp(known_), Line(*camera, tls));
  EXPECT_EQ(camera->Stats().failed_handshakes, 1u);  // the CA store said no

  // Later runs go straight to the recorded key and keep the connection.
  for (int run = 0; run < 3; ++run)
    ASSERT_EQ(client->Fetch(camera->Url("/snap.jpg")).status, Status::Ok);
  EXPECT_EQ(camera->Stats().failed_handshakes, 1u);
  EXPECT_EQ(camera->Stats().handshakes, 1u);
  EXPECT_EQ(camera->Stats().requests, 4u);

  // So does the next start of the program, after one refusal by the CA store.
  auto restarted = Client();
  ASSERT_EQ(restarted->Fetch(camera->Url("/snap.jpg")).status, Status::Ok);
  EXPECT_EQ(Slurp(known_), Line(*camera, tls));
}

TEST_F(HttpsCameraTest, ChangedKeyIsRefusedUntilItsLineIsRemoved) {
  const TlsIdentity old_tls = test::SelfSignedIdentity();
  const TlsIdentity new_tls = test::SelfSignedIdentity();
  ASSERT_NE(old_tls.pin, new_tls.pin);
  auto camera = Camera(old_tls);
  const uint16_t port = camera->Port();
  auto running = Client();  // knows the camera from a good run
  ASSERT_EQ(running->Fetch(camera->Url("/snap.jpg")).status, Status::Ok);
  const std::string recorded = Slurp(known_);

  camera.reset();
  camera = Camera(new_tls, port);  // the same camera with a new key
  auto restarted = Client();
  for (SnapshotClient* client : {running.get(), restarted.get()}) {
    for (int run = 0; run < 2; ++run) {
      const auto result = client->Fetch(camera->Url("/snap.jpg"));
      EXPECT_EQ(result.status, Status::CertificateChanged) << result.error;
      EXPECT_TRUE(result.body.empty());
    }
  }
  EXPECT_EQ(camera->Stats().requests, 0u) << "a request went to an unknown key";
  EXPECT_EQ(Slurp(known_), recorded);

  Spill(known_, "");  // the user forgets the camera
  for (SnapshotClient* client : {running.get(), restarted.get()}) {
    const auto result = client->Fetch(camera->Url("/snap.jpg"));
    EXPECT_EQ(result.status, Status::Ok) << result.error;
  }
  EXPECT_EQ(Slurp(known_), Line(*camera, new_tls));
}

TEST_F(HttpsCameraTest, CaVerifiedCameraNeedsNoRecord) {
  test::TestCa ca;
  const auto bundle = dir_ / "ca.pem";
  ca.WriteBundle(bundle);
  const TlsIdentity tls = ca.Issue();
  auto camera = Camera(tls);
  auto client = Client(bundle.string());
  for (int run = 0; run < 2; ++run) {
    const auto result = client->Fetch(camera->Url("/snap.jpg"));
    ASSERT_EQ(result.status, Status::Ok) << result.error;
    EXPECT_EQ(result.body, Jpeg());
  }
  EXPECT_FALSE(std::filesystem::exists(known_));
  EXPECT_EQ(camera->Stats().failed_handshakes, 0u);

  // Without the CA the same camera is one to trust on first use.
  auto unaware = Client();
  ASSERT_EQ(unaware->Fetch(camera->Url("/snap.jpg")).status, Status::Ok);
  EXPECT_EQ(Slurp(known_), Line(*camera, tls));
}

// A camera recorded with its own key that later gets a certificate the CA
// store vouches for is accepted on the CA's word.
TEST_F(HttpsCameraTest, RecordedCameraWithANewCaCertificateIsAccepted) {
  test::TestCa ca;
  const auto bundle = dir_ / "ca.pem";
  ca.WriteBundle(bundle);
  auto camera = Camera(test::SelfSignedIdentity());
  const uint16_t port = camera->Port();
  auto client = Client(bundle.string());
  ASSERT_EQ(client->Fetch(camera->Url("/snap.jpg")).status, Status::Ok);
  camera.reset();
  camera = Camera(ca.Issue(), port);
  const auto result = client->Fetch(camera->Url("/snap.jpg"));
  EXPECT_EQ(result.status, Status::Ok) << result.error;
}

TEST_F(HttpsCameraTest, DigestCameraOverHttps) {
  auto camera = Camera(test::SelfSignedIdentity());
  CameraAuth auth;
  auth.user = "admin";
  auth.password = "secret";
  camera->RequireAuth(auth);
  auto client = Client();
  const auto result = client->Fetch(camera->Url("admin:secret", "/snap.jpg"));
  ASSERT_EQ(result.status, Status::Ok) << result.error;
  EXPECT_EQ(camera->Stats().challenges, 1u);
}

TEST_F(HttpsCameraTest, NoFolderForTheRecordMeansNoTrust) {
  auto camera = Camera(test::SelfSignedIdentity());
  SnapshotClient client(SnapshotClient::Limits{}, SnapshotClient::Trust{"", ""});
  const auto result = client.Fetch(camera->Url("/snap.jpg"));
  EXPECT_EQ(result.status, Status::Failed);
  EXPECT_EQ(camera->Stats().requests, 0u);
}

TEST_F(HttpsCameraTest, PollerReportsAChangedKeyWithItsUrl) {
  const TlsIdentity tls = test::SelfSignedIdentity();
  auto camera = Camera(tls);
  std::filesystem::create_directories(known_.parent_path());
  Spill(known_, "127.0.0.1:" + std::to_string(camera->Port()) + " " +
                    test::SelfSignedIdentity().pin + "\n");
  PictureSlot slot;
  test::Outcomes outcomes;
  SnapshotPoller poller(slot, outcomes.Sink(), Trust());
  const std::string url = camera->Url("admin:pw", "/snap.jpg");
  ASSERT_TRUE(poller.Request(url));
  const RunOutcome o = outcomes.Next();
  EXPECT_EQ(o.kind, RunOutcome::Kind::CertificateChanged) << o.error;
  EXPECT_EQ(o.url, url);
  EXPECT_EQ(o.error.find("pw"), std::string::npos) << o.error;
}

}  // namespace
}  // namespace orvika
