// Cameras that ask for a password: the first request is always the plain
// one, the credentials go only to a camera that challenges, once, a Digest
// answer is one the camera's own check accepts, and a camera that offered
// Digest never gets the password in clear.

#include "camera_auth.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/named_thread.h"
#include "fake_camera.h"
#include "net/snapshot_client.h"
#include "stderr_capture.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraAuth;
using test::CameraReply;
using test::FakeCamera;
using test::HeaderValue;
using Scheme = CameraAuth::Scheme;

const std::vector<uint8_t>& Jpeg() {
  static const std::vector<uint8_t> jpeg = test::MakeTestJpeg(64, 48);
  return jpeg;
}

// The request a camera gets from a client that knows no password.
std::string PlainHead(const FakeCamera& camera, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(camera.Port()) +
         "\r\nContent-Type: text/html\r\nAccept: text/html, */*\r\n"
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

std::string AuthScheme(const std::string& head) {
  const std::string value = HeaderValue(head, "Authorization");
  return value.substr(0, value.find(' '));
}

CameraAuth Auth(Scheme scheme) {
  CameraAuth auth;
  auth.scheme = scheme;
  auth.user = "admin";
  auth.password = "p@ss:w/rd";
  return auth;
}

constexpr char kUserInfo[] = "admin:p%40ss%3Aw%2Frd";

TEST(CameraAuth, CredentialsFollowTheChallengeOnce) {
  const struct {
    Scheme scheme;
    const char* sent;
  } cases[] = {
      {Scheme::Digest, "Digest"},
      {Scheme::Basic, "Basic"},
      {Scheme::DigestAndBasic, "Digest"},  // Digest where offered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    FakeCamera camera;
    camera.RequireAuth(Auth(c.scheme));
    camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
    SnapshotClient client;
    const auto result = client.Fetch(camera.Url(kUserInfo, "/snap.jpg"));
    ASSERT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
    EXPECT_EQ(result.body, Jpeg());
    const auto requests = camera.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Before the challenge: byte for byte the request of a camera without a password.
    EXPECT_EQ(requests[0], PlainHead(camera, "/snap.jpg"));
    EXPECT_EQ(AuthScheme(requests[1]), c.sent);
    EXPECT_EQ(requests[1].find("p@ss"), std::string::npos);
    EXPECT_EQ(camera.Stats().challenges, 1u);
    EXPECT_EQ(camera.Stats().connections, 1u);
  }
}

// libcurl works out the Digest uri itself; it must name the target the
// request line carries, or the camera refuses the answer. That target is the
// one written, but for bytes above 0x7f in the path, which libcurl signs
// percent-encoded.
TEST(CameraAuth, DigestUriIsTheRequestTarget) {
  FakeCamera camera;
  camera.RequireAuth(Auth(Scheme::Digest));
  const std::string authority =
      std::string(kUserInfo) + "@127.0.0.1:" + std::to_string(camera.Port());
  const std::pair<std::string, std::string> cases[] = {
      {"/cgi-bin/snap.cgi?res=hi&x=1", "/cgi-bin/snap.cgi?res=hi&x=1"},
      {"/cgi\\snap a.jpg#frag", "/cgi/snap%20a.jpg"},
      {"/a/../b/./c.jpg", "/a/../b/./c.jpg"},
      {"/a%2Fb.jpg?q=%41&r=a+b", "/a%2Fb.jpg?q=%41&r=a+b"},
      {"/\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.jpg?\xd1\x8f", "/%d1%84%d0%be%d1%82%d0%be.jpg?\xd1\x8f"},
      {"/snap.jpg?a={1}|b^`", "/snap.jpg?a={1}|b^`"},
      {"", "/"},
      {"?x=1", "/?x=1"},
  };
  SnapshotClient client;
  for (const auto& [written, target] : cases) {
    SCOPED_TRACE(written);
    camera.SetReply(target, CameraReply::Jpeg(Jpeg()));
    const auto result = client.Fetch("http://" + authority + written);
    EXPECT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
    const std::string last = camera.Requests().back();
    EXPECT_EQ(last.substr(0, last.find("\r\n")), "GET " + target + " HTTP/1.1");
  }
}

TEST(CameraAuth, WrongPasswordFailsAfterOneRetry) {
  for (Scheme scheme : {Scheme::Digest, Scheme::Basic}) {
    SCOPED_TRACE(static_cast<int>(scheme));
    FakeCamera camera;
    camera.RequireAuth(Auth(scheme));
    camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
    SnapshotClient client;
    for (int run = 1; run <= 2; ++run) {
      const auto result = client.Fetch(camera.Url("admin:wrong", "/snap.jpg"));
      EXPECT_EQ(result.status, SnapshotClient::Status::Failed);
      EXPECT_NE(result.error.find("401"), std::string::npos) << result.error;
      EXPECT_LE(camera.Stats().requests, 2u * run) << "more than one retry";
    }
    const auto requests = camera.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], PlainHead(camera, "/snap.jpg"));
    EXPECT_FALSE(AuthScheme(requests[1]).empty());
  }
}

// A camera that never asks never receives the password, also right after
// another camera that did ask: libcurl's memory of that challenge must not
// carry over.
TEST(CameraAuth, CameraThatNeverChallengesNeverSeesCredentials) {
  FakeCamera asking;
  asking.RequireAuth(Auth(Scheme::Basic));
  asking.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  FakeCamera open;
  open.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  open.SetReply("/denied.jpg", CameraReply::Status(403, "Forbidden"));

  SnapshotClient client;
  ASSERT_EQ(client.Fetch(asking.Url(kUserInfo, "/snap.jpg")).status, SnapshotClient::Status::Ok);
  ASSERT_EQ(client.Fetch(asking.Url(kUserInfo, "/snap.jpg")).status, SnapshotClient::Status::Ok);
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(client.Fetch(open.Url(kUserInfo, "/snap.jpg")).status, SnapshotClient::Status::Ok);
    EXPECT_EQ(client.Fetch(open.Url(kUserInfo, "/denied.jpg")).status,
              SnapshotClient::Status::Failed);
  }
  const auto requests = open.Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i)
    EXPECT_EQ(requests[i], PlainHead(open, i % 2 ? "/denied.jpg" : "/snap.jpg")) << i;
}

// The retry after a challenge goes to the camera that challenged, whichever
// camera the client fetched from before.
TEST(CameraAuth, RetryGoesToTheChallengingCameraAfterAnother) {
  FakeCamera open;
  open.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  FakeCamera asking;
  asking.RequireAuth(Auth(Scheme::Digest));
  asking.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(client.Fetch(open.Url("/snap.jpg")).status, SnapshotClient::Status::Ok);
    const auto result = client.Fetch(asking.Url(kUserInfo, "/snap.jpg"));
    EXPECT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
  }
  EXPECT_EQ(open.Stats().requests, 2u);
}

// Moving on from a camera that challenged resets libcurl's handle; the
// cookies stay for the client's life all the same.
TEST(CameraAuth, CookiesOutliveTheMoveFromAChallengingCamera) {
  FakeCamera asking;
  asking.RequireAuth(Auth(Scheme::Digest));
  CameraReply with_cookie = CameraReply::Jpeg(Jpeg());
  with_cookie.headers.push_back("Set-Cookie: session=42; Path=/");
  asking.SetReply("/snap.jpg", with_cookie);
  FakeCamera other;
  other.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));

  SnapshotClient client;
  const auto first = client.Fetch(asking.Url(kUserInfo, "/snap.jpg"));
  ASSERT_EQ(first.status, SnapshotClient::Status::Ok) << first.error;
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(client.Fetch(other.Url("/snap.jpg")).status, SnapshotClient::Status::Ok);
    const auto again = client.Fetch(asking.Url(kUserInfo, "/snap.jpg"));
    ASSERT_EQ(again.status, SnapshotClient::Status::Ok) << again.error << asking.Requests().back();
  }
  for (const std::string& head : other.Requests())
    EXPECT_EQ(HeaderValue(head, "Cookie"), "session=42");
  EXPECT_EQ(HeaderValue(asking.Requests().back(), "Cookie"), "session=42");
}

// Someone on the path answers in the camera's place with a 401 that offers
// only Basic: a camera that offered Digest before in this run never gets the
// password in clear, while one that never did still gets Basic.
TEST(CameraAuth, CameraThatOfferedDigestNeverGetsBasicOverPlainHttp) {
  FakeCamera camera;
  camera.RequireAuth(Auth(Scheme::Digest));
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  FakeCamera basic_only;
  basic_only.RequireAuth(Auth(Scheme::Basic));
  basic_only.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  const auto first = client.Fetch(camera.Url(kUserInfo, "/snap.jpg"));
  ASSERT_EQ(first.status, SnapshotClient::Status::Ok) << first.error;
  const size_t before = camera.Requests().size();

  camera.RequireAuth(Auth(Scheme::Basic));  // the forged challenge
  for (int run = 0; run < 2; ++run) {
    const auto spoofed = client.Fetch(camera.Url(kUserInfo, "/snap.jpg"));
    EXPECT_EQ(spoofed.status, SnapshotClient::Status::Failed);
    EXPECT_NE(spoofed.error.find("401"), std::string::npos) << spoofed.error;
    // Then another camera, after which the client's handle is made anew.
    EXPECT_EQ(client.Fetch(basic_only.Url(kUserInfo, "/snap.jpg")).status,
              SnapshotClient::Status::Ok);
  }
  const auto requests = camera.Requests();
  ASSERT_GT(requests.size(), before);
  for (size_t i = before; i < requests.size(); ++i) {
    const std::string scheme = AuthScheme(requests[i]);
    EXPECT_TRUE(scheme.empty() || scheme == "Digest") << requests[i];
  }
  // Each fetch ends at the forged 401: nothing answers it.
  EXPECT_EQ(camera.Stats().challenges, 1u + 2u);
  EXPECT_EQ(AuthScheme(basic_only.Requests().back()), "Basic");
}

// A camera that took Basic, then offered Digest (also to a fetch without a
// password), never gets Basic again: neither from libcurl's memory of the
// method it picked nor in answer to a forged challenge.
TEST(CameraAuth, DigestOfferedAfterBasicEndsBasicForThatCamera) {
  FakeCamera camera;
  camera.RequireAuth(Auth(Scheme::Basic));
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  ASSERT_EQ(client.Fetch(camera.Url(kUserInfo, "/snap.jpg")).status, SnapshotClient::Status::Ok);
  ASSERT_EQ(AuthScheme(camera.Requests().back()), "Basic");

  camera.RequireAuth(Auth(Scheme::Digest));
  // Asked without a password (the URL is being edited): Digest is offered.
  EXPECT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Failed);
  const size_t before = camera.Requests().size();
  camera.RequireAuth(Auth(Scheme::Basic));  // then forged
  EXPECT_EQ(client.Fetch(camera.Url(kUserInfo, "/snap.jpg")).status,
            SnapshotClient::Status::Failed);
  const auto requests = camera.Requests();
  ASSERT_GT(requests.size(), before);
  for (size_t i = before; i < requests.size(); ++i)
    EXPECT_NE(AuthScheme(requests[i]), "Basic") << requests[i];
}

std::vector<std::string> ClientWarnings(test::StderrCapture& capture) {
  return capture.LinesWith("orvika[client] warn (" + ThisThreadName() + "): ");
}

TEST(CameraAuth, BasicOverPlainHttpIsLoggedOncePerCameraWithoutThePassword) {
  const log::Level saved = log::Threshold();
  log::SetThreshold(log::Level::kWarn);
  FakeCamera basic_a;
  FakeCamera basic_b;
  FakeCamera digest;
  basic_a.RequireAuth(Auth(Scheme::Basic));
  basic_b.RequireAuth(Auth(Scheme::Basic));
  digest.RequireAuth(Auth(Scheme::DigestAndBasic));
  for (FakeCamera* camera : {&basic_a, &basic_b, &digest})
    camera->SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  test::StderrCapture capture;
  SnapshotClient client;
  for (int run = 0; run < 3; ++run) {
    for (FakeCamera* camera : {&basic_a, &basic_b, &digest}) {
      const auto result = client.Fetch(camera->Url(kUserInfo, "/snap.jpg"));
      EXPECT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
    }
  }
  const std::string text = capture.Text();
  log::SetThreshold(saved);
  const auto warnings = ClientWarnings(capture);
  ASSERT_EQ(warnings.size(), 2u) << text;
  EXPECT_NE(warnings[0].find("127.0.0.1:" + std::to_string(basic_a.Port())), std::string::npos);
  EXPECT_NE(warnings[1].find("127.0.0.1:" + std::to_string(basic_b.Port())), std::string::npos);
  for (const char* secret : {"p@ss", "p%40ss", "YWRtaW46cEBzczp3L3Jk"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace orvika
