// Network cameras through the capture graph, against a real RTSP server on
// loopback and against one that accepts and never answers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "capture_support.h"
#include "fake_rtsp_camera.h"
#include "media/capture_graph.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far above the ~1 s a teardown may take, far below any hang of the source.
constexpr auto kTeardownBound = 4s;

TEST(RtspStream, FramesArriveWithTheStreamsSizeForGrabAndServer) {
  FakeRtspCamera camera(320, 240);
  FrameCounter frames;
  CaptureGraph graph(frames.Callback());
  graph.StartStream(camera.Url());
  ASSERT_TRUE(WaitUntil([&] { return graph.LatestFrame() != nullptr; }, 30s))
      << graph.StreamFault(1h);
  const SharedVideoFrame frame = graph.LatestFrame();
  EXPECT_EQ(frame->width, 320);
  EXPECT_EQ(frame->height, 240);
  // Kept as decoded: converted only where shown or served.
  EXPECT_EQ(frame->pixels, nullptr);
  EXPECT_NE(frame->native, nullptr);
  Bitmap bitmap;
  EXPECT_TRUE(graph.GrabFrame(bitmap));
  EXPECT_EQ(bitmap.width, 320);
  EXPECT_EQ(bitmap.height, 240);
  // The test pattern's first and last bars, grey and blue, in RGB, once a
  // key frame has come (the decoder shows plain grey before it).
  auto bars_shown = [&] {
    if (!graph.GrabFrame(bitmap) || bitmap.width != 320 || bitmap.height != 240)
      return false;
    const uint8_t* grey = bitmap.pixels.data() + (40 * 320 + 10) * 3;
    const uint8_t* blue = bitmap.pixels.data() + (40 * 320 + 310) * 3;
    return grey[0] > 150 && std::abs(grey[0] - grey[1]) < 20 && std::abs(grey[0] - grey[2]) < 20 &&
           blue[0] < 80 && blue[1] < 80 && blue[2] > 150;
  };
  EXPECT_TRUE(WaitUntil(bars_shown, 20s));
  // The stream keeps coming, and a healthy stream has no fault.
  const int seen = frames.Count();
  EXPECT_TRUE(WaitUntil([&] { return frames.Count() > seen + 5; }, 20s));
  EXPECT_EQ(graph.StreamFault(10s), "");
}

struct CredentialCase {
  const char* name;
  const char* userinfo;  // as written in the URL
  bool shows;
};

class RtspCredentials : public ::testing::TestWithParam<CredentialCase> {};

// The password holds characters that must be percent-encoded in a URL.
TEST_P(RtspCredentials, OnlyTheRightOnesGetPictures) {
  FakeRtspCamera camera(160, 120, "viewer", "p@ss:w/rd");
  CaptureGraph graph;
  graph.StartStream(camera.Url(GetParam().userinfo));
  if (GetParam().shows) {
    EXPECT_TRUE(WaitUntil([&] { return graph.LatestFrame() != nullptr; }, 30s))
        << graph.StreamFault(1h);
    EXPECT_EQ(graph.StreamFault(10s), "");
  } else {
    EXPECT_TRUE(WaitUntil([&] { return !graph.StreamFault(1h).empty(); }, 30s));
    EXPECT_EQ(graph.LatestFrame(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RtspCredentials,
                         ::testing::Values(CredentialCase{"Right", "viewer:p%40ss%3Aw%2Frd", true},
                                           CredentialCase{"WrongPassword", "viewer:wrong", false},
                                           CredentialCase{"None", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtspStream, ACameraThatIsNotThereIsAFaultAndARestartTriesAgain) {
  const int port = UnusedPort();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam";
  CaptureGraph graph;
  graph.StartStream(url);
  EXPECT_TRUE(WaitUntil([&] { return !graph.StreamFault(1h).empty(); }, 30s));
  // The camera comes up; a restart at the same address shows it.
  FakeRtspCamera camera(160, 120, {}, {}, port);
  graph.StartStream(url);
  EXPECT_TRUE(WaitUntil([&] { return graph.LatestFrame() != nullptr; }, 30s))
      << graph.StreamFault(1h);
  EXPECT_EQ(graph.StreamFault(10s), "");
}

TEST(RtspStream, ASilentCameraIsAFaultOnlyAfterTheStall) {
  HangingListener hanging;
  CaptureGraph graph;
  graph.StartStream("rtsp://127.0.0.1:" + std::to_string(hanging.Port()) + "/cam");
  EXPECT_EQ(graph.StreamFault(1h), "");
  // Silence alone, before the source gives up with an error of its own.
  EXPECT_TRUE(WaitUntil(
      [&] { return !graph.StreamFault(200ms).empty() && graph.StreamFault(1h).empty(); }, 10s));
}

// Stopping, restarting and destroying while the camera hangs in its
// handshake all return promptly.
TEST(RtspStream, AHangingCameraIsLeftPromptly) {
  HangingListener hanging;
  const std::string url = "rtsp://u:p@127.0.0.1:" + std::to_string(hanging.Port()) + "/cam";
  for (const char* how : {"stop", "restart", "destroy"}) {
    SCOPED_TRACE(how);
    auto graph = std::make_unique<CaptureGraph>();
    graph->StartStream(url);
    std::this_thread::sleep_for(500ms);  // connected, waiting for an answer
    const auto start = Clock::now();
    if (std::string(how) == "stop")
      graph->StopCapture();
    else if (std::string(how) == "restart")
      graph->StartStream(url);
    graph.reset();
    EXPECT_LT(Clock::now() - start, kTeardownBound);
  }
}

TEST(RtspStream, StoppingANetworkCameraEmptiesTheGraph) {
  FakeRtspCamera camera(160, 120);
  CaptureGraph graph;
  graph.StartStream(camera.Url());
  ASSERT_TRUE(WaitUntil([&] { return graph.LatestFrame() != nullptr; }, 30s));
  graph.StopCapture();
  EXPECT_FALSE(graph.HasGraph());
  EXPECT_EQ(graph.LatestFrame(), nullptr);
  Bitmap bitmap;
  EXPECT_FALSE(graph.GrabFrame(bitmap));
}

}  // namespace
}  // namespace orvika::test
