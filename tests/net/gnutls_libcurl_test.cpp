// The camera client plugin linked with Debian's GnuTLS flavour of libcurl
// (libcurl3-gnutls): a real libcurl whose TLS library is not OpenSSL. The
// CA store still vouches for cameras, but trusting one by its key needs
// OpenSSL, so such a camera is refused, saying why, and never let through.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/named_thread.h"
#include "fake_camera.h"
#include "net/snapshot_client.h"
#include "scratch_dir.h"
#include "stderr_capture.h"
#include "test_jpeg.h"
#include "test_tls.h"

namespace orvika {
namespace {

using test::CameraReply;
using test::FakeCamera;
using test::TlsIdentity;
using Status = SnapshotClient::Status;

class GnutlsLibcurlTest : public testing::Test {
 protected:
  std::unique_ptr<SnapshotClient> Client(std::string ca_file = "") const {
    return std::make_unique<SnapshotClient>(SnapshotClient::Limits{},
                                            SnapshotClient::Trust{known_, std::move(ca_file)});
  }
  static std::unique_ptr<FakeCamera> Camera(const TlsIdentity& tls) {
    auto camera = std::make_unique<FakeCamera>(0, tls);
    camera->SetReply("/snap.jpg", CameraReply::Jpeg(test::MakeTestJpeg(16, 16)));
    return camera;
  }

  test::ScratchDir dir_;
  const std::filesystem::path known_ = dir_ / "orvika" / "known_cameras";
};

TEST_F(GnutlsLibcurlTest, ACameraTheCaStoreVouchesForIsFetched) {
  test::TestCa ca;
  const auto bundle = dir_ / "ca.pem";
  ca.WriteBundle(bundle);
  auto camera = Camera(ca.Issue());
  const auto result = Client(bundle.string())->Fetch(camera->Url("/snap.jpg"));
  EXPECT_EQ(result.status, Status::Ok) << result.error;
  // Plain http never touches TLS.
  FakeCamera plain;
  plain.SetReply("/snap.jpg", CameraReply::Jpeg(test::MakeTestJpeg(16, 16)));
  EXPECT_EQ(Client()->Fetch(plain.Url("/snap.jpg")).status, Status::Ok);
}

// Unknown or recorded, a camera's key is not pinned: the fetch fails naming
// the TLS library, nothing is recorded, no request reaches the camera, and
// the log says it once.
TEST_F(GnutlsLibcurlTest, PinningIsRefusedNamingTheTlsLibrary) {
  const TlsIdentity tls = test::SelfSignedIdentity();
  auto camera = Camera(tls);
  test::StderrCapture capture;
  auto client = Client();
  for (int run = 0; run < 2; ++run) {
    const auto result = client->Fetch(camera->Url("/snap.jpg"));
    EXPECT_EQ(result.status, Status::Failed);
    EXPECT_NE(result.error.find("needs libcurl built with OpenSSL; this libcurl uses GnuTLS/"),
              std::string::npos)
        << result.error;
  }
  EXPECT_FALSE(std::filesystem::exists(known_));

  std::filesystem::create_directories(known_.parent_path());
  test::Spill(known_, "127.0.0.1:" + std::to_string(camera->Port()) + " " + tls.pin + "\n");
  const auto recorded = Client()->Fetch(camera->Url("/snap.jpg"));
  EXPECT_EQ(recorded.status, Status::Failed);
  EXPECT_NE(recorded.error.find("this libcurl uses GnuTLS/"), std::string::npos) << recorded.error;
  EXPECT_EQ(camera->Stats().requests, 0u) << "a request went to an unverified camera";

  const auto errors = capture.LinesWith("orvika[client] error (" + ThisThreadName() + "): ");
  ASSERT_EQ(errors.size(), 1u) << capture.Text();
  EXPECT_NE(errors[0].find("GnuTLS/"), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace orvika
