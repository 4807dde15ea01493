// Passwords to RTSP cameras: a camera that offered Digest in this run is never
// sent Basic over plain rtsp, whatever a later challenge asks; a camera that
// asks only for Basic still gets it, with one warning in the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "capture_support.h"
#include "fake_rtsp_camera.h"
#include "media/capture_graph.h"
#include "media/rtsp_auth_guard.h"
#include "stderr_capture.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;

RtspCameraOptions Options(RtspCameraOptions::Auth auth, int port = 0) {
  RtspCameraOptions options;
  options.width = 160;
  options.height = 120;
  options.port = port;
  options.user = "viewer";
  options.password = "secret";
  options.auth = auth;
  return options;
}

size_t Count(const std::vector<std::string>& schemes, const std::string& scheme) {
  return static_cast<size_t>(std::count(schemes.begin(), schemes.end(), scheme));
}

// Starts url in graph; true once a frame arrives, false once it fails.
bool Shows(CaptureGraph& graph, const std::string& url) {
  graph.StartStream(url);
  EXPECT_TRUE(WaitUntil(
      [&] { return graph.LatestFrame() != nullptr || !graph.StreamFault(1h).empty(); }, 30s));
  return graph.LatestFrame() != nullptr;
}

// The camera at one address first asks for Digest; later something there (a
// spoofed camera, or the camera reset) asks for Basic alone.
TEST(RtspAuth, ACameraThatOfferedDigestIsNeverSentBasic) {
  auto digest = std::make_unique<FakeRtspCamera>(Options(RtspCameraOptions::Auth::kDigest));
  const int port = digest->Port();
  CaptureGraph graph;
  ASSERT_TRUE(Shows(graph, digest->Url("viewer:secret"))) << graph.StreamFault(1h);
  EXPECT_GT(Count(digest->Authorizations(), "Digest"), 0u);
  EXPECT_EQ(Count(digest->Authorizations(), "Basic"), 0u);
  graph.StopCapture();
  digest.reset();

  FakeRtspCamera basic(Options(RtspCameraOptions::Auth::kBasic, port));
  StderrCapture log;
  for (int run = 0; run < 2; ++run) {
    EXPECT_FALSE(Shows(graph, basic.Url("viewer:secret")));
    const std::string fault = graph.StreamFault(1h);
    EXPECT_NE(fault.find("Basic authentication over plain rtsp) after offering Digest"),
              std::string::npos)
        << fault;
  }
  EXPECT_EQ(Count(basic.Authorizations(), "Basic"), 0u) << "the password went out in clear";
  EXPECT_EQ(log.LinesWith("after offering Digest: the password is not sent").size(), 1u)
      << log.Text();
}

// A camera that only knows Basic keeps working over plain rtsp; the log says
// once that its password crosses the network readable.
TEST(RtspAuth, ABasicCameraIsServedAndWarnedOnce) {
  FakeRtspCamera camera(Options(RtspCameraOptions::Auth::kBasic));
  StderrCapture log;
  CaptureGraph graph;
  for (int run = 0; run < 3; ++run)
    ASSERT_TRUE(Shows(graph, camera.Url("viewer:secret"))) << graph.StreamFault(1h);
  EXPECT_GE(Count(camera.Authorizations(), "Basic"), 3u);
  const std::vector<std::string> warnings =
      log.LinesWith("Basic authentication over plain rtsp, readable on the way");
  ASSERT_EQ(warnings.size(), 1u) << log.Text();
  EXPECT_NE(warnings[0].find("127.0.0.1:" + std::to_string(camera.Port())), std::string::npos);
  EXPECT_EQ(warnings[0].find("secret"), std::string::npos);
}

TEST(RtspAuth, RtspHostPortIsWhereTheSourceConnects) {
  struct Case {
    const char* url;
    const char* host_port;
  };
  for (const Case& c :
       {Case{"rtsp://Cam.Example:8554/x", "cam.example:8554"}, Case{"rtsps://cam/x", "cam:554"},
        Case{"rtsp://cam/x", "cam:554"}, Case{"rtsp://[::1]/x", "[::1]:554"},
        Case{"rtsp://[::1]:99/x", "[::1]:99"}, Case{"http://cam/x", ""}, Case{"garbage", ""}}) {
    EXPECT_EQ(RtspHostPort(c.url), c.host_port) << c.url;
  }
}

}  // namespace
}  // namespace orvika::test
