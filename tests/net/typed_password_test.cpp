// Passwords as users type them, unencoded: '#', '?', '@', '%', ':' and a
// valid %XX in the URL reach the camera as the password meant, through the
// real client against our fake camera and against lighttpd, Digest and
// Basic alike; the password never shows in the masked URL, and a camera
// list holding such a URL is kept private (0600), the URL byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/cam_list.h"
#include "core/camera_url.h"
#include "fake_camera.h"
#include "lighttpd_camera.h"
#include "net/snapshot_client.h"
#include "scratch_dir.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraAuth;
using test::CameraReply;
using test::FakeCamera;
using test::LighttpdCamera;
using Scheme = CameraAuth::Scheme;

const std::vector<uint8_t>& Jpeg() {
  static const std::vector<uint8_t> jpeg = test::MakeTestJpeg(64, 48);
  return jpeg;
}

struct Typed {
  const char* typed;  // the password as written in the URL
  const char* meant;  // the password the camera knows
};

constexpr Typed kPasswords[] = {
    {"Pa#2024", "Pa#2024"}, {"wh?t", "wh?t"},   {"p@ss", "p@ss"},       {"50%", "50%"},
    {"100%zz", "100%zz"},   {"p%40ss", "p@ss"}, {"a:b", "a:b"},         {"#?@%:x", "#?@%:x"},
    {"%41%4", "A%4"},       {"#", "#"},         {"x?y#z@w", "x?y#z@w"}, {"%2Fslash", "/slash"},
};

TEST(TypedPassword, ReachesTheFakeCameraAsMeant) {
  for (const Typed& p : kPasswords) {
    for (Scheme scheme : {Scheme::Digest, Scheme::Basic}) {
      SCOPED_TRACE(std::string(p.typed) + (scheme == Scheme::Digest ? " digest" : " basic"));
      FakeCamera camera;
      camera.RequireAuth(CameraAuth{scheme, "admin", p.meant});
      camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
      SnapshotClient client;
      const auto result = client.Fetch(camera.Url(std::string("admin:") + p.typed, "/snap.jpg"));
      ASSERT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
      EXPECT_EQ(result.body, Jpeg());
      EXPECT_EQ(camera.Stats().challenges, 1u);
    }
  }
}

TEST(TypedPassword, ReachesLighttpdAsMeant) {
  if (!LighttpdCamera::Available())
    GTEST_SKIP() << "lighttpd is not installed (scripts/deps.sh installs it)";
  std::vector<LighttpdCamera::User> users;
  for (size_t i = 0; i < std::size(kPasswords); ++i)
    users.push_back({"user" + std::to_string(i), kPasswords[i].meant});
  LighttpdCamera camera(users, "snap.jpg", Jpeg());
  for (size_t i = 0; i < std::size(kPasswords); ++i) {
    for (const char* area : {"/digest/", "/basic/"}) {
      SCOPED_TRACE(std::string(kPasswords[i].typed) + " " + area);
      // A client of its own: one that saw Digest from lighttpd would rightly
      // never answer its Basic area.
      SnapshotClient client;
      const std::string userinfo = users[i].name + ":" + kPasswords[i].typed;
      const auto result = client.Fetch(camera.Url(userinfo, std::string(area) + "snap.jpg"));
      ASSERT_EQ(result.status, SnapshotClient::Status::Ok) << result.error << camera.ErrorLog();
      EXPECT_EQ(result.body, Jpeg());
    }
  }
  // The check is real: a wrong password is refused (lighttpd answers a
  // failed check after a second, so once per method).
  for (const char* area : {"/digest/", "/basic/"}) {
    SnapshotClient wrong;
    const auto refused =
        wrong.Fetch(camera.Url(users[0].name + ":wrong", std::string(area) + "snap.jpg"));
    EXPECT_EQ(refused.status, SnapshotClient::Status::Failed) << area;
    EXPECT_NE(refused.error.find("401"), std::string::npos) << refused.error;
  }
}

mode_t ModeOf(const std::filesystem::path& file) {
  struct stat st;
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

TEST(TypedPassword, IsMaskedAndMakesTheListPrivateAndKeptAsTyped) {
  test::ScratchDir dir;
  for (const Typed& p : kPasswords) {
    SCOPED_TRACE(p.typed);
    const std::string url = std::string("http://admin:") + p.typed + "@cam:8080/snap.jpg?res=hi";
    EXPECT_EQ(MaskPassword(url), "http://admin:***@cam:8080/snap.jpg?res=hi");
    const CameraUrl parsed = ParseCameraUrl(url);
    EXPECT_EQ(parsed.password, p.meant);
    EXPECT_EQ(parsed.host_port, "cam:8080");

    const auto list = dir / "orvika.lst";
    std::filesystem::remove(list);
    test::Spill(list, "[1]\n");
    ::chmod(list.c_str(), 0644);
    CamList cams;
    cams.Add(url, "Door");
    cams.Save(list);
    EXPECT_EQ(ModeOf(list), 0600u);
    EXPECT_EQ(test::Slurp(list), "[1]\nURL0=" + url + "\nTXT0=Door\n");
    CamList loaded;
    loaded.Load(list);
    EXPECT_EQ(loaded.CamURLs(), std::vector<std::string>{url});
  }
}

}  // namespace
}  // namespace orvika
