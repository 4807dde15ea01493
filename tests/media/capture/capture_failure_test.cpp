// Devices that do not exist, fail, stall or vanish, and grabs racing restarts.

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture_support.h"
#include "fake_video_devices.h"
#include "media/capture_graph.h"
#include "media/video_dev_enum.h"

namespace orvika {
namespace {

using test::FakeCam;
using test::WaitUntil;

class CaptureFailureTest : public ::testing::Test {
 protected:
  void TearDown() override { test::RegisterFakeVideoDevices(); }
};

TEST_F(CaptureFailureTest, DeviceNumbersOutsideTheListThrowAndLeaveNoGraph) {
  VideoDevEnum devices;
  ASSERT_EQ(devices.Count(), 2);
  CaptureGraph graph;
  for (int32_t index : {2, 3, 1000, -1, -2, INT32_MIN, INT32_MAX}) {
    graph.StartCapture(0, devices);  // a running graph is torn down first
    EXPECT_THROW(graph.StartCapture(index, devices), std::runtime_error) << index;
    EXPECT_FALSE(graph.HasGraph()) << index;
    Bitmap bitmap;
    EXPECT_FALSE(graph.GrabFrame(bitmap));
    EXPECT_EQ(bitmap.width, 0);
    EXPECT_NO_THROW(graph.StopCapture());
  }
}

TEST_F(CaptureFailureTest, NoDeviceAtAllThrows) {
  test::RegisterFakeVideoDevices({});
  VideoDevEnum devices;
  CaptureGraph graph;
  EXPECT_THROW(graph.StartCapture(0, devices), std::runtime_error);
}

// A device that fails as it starts raises its own reason, without waiting for
// the time-out; what was built stays until stopped or replaced.
TEST_F(CaptureFailureTest, DeviceFailingAtStartThrowsItsError) {
  FakeCam broken{"Broken"};
  broken.broken = true;
  test::RegisterFakeVideoDevices({broken, FakeCam{"Good"}});
  VideoDevEnum devices;
  CaptureGraph graph({}, std::chrono::seconds(60));

  const auto started = std::chrono::steady_clock::now();
  try {
    graph.StartCapture(0, devices);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"Broken\""), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_TRUE(graph.HasGraph());
  Bitmap bitmap;
  EXPECT_FALSE(graph.GrabFrame(bitmap));
  EXPECT_NO_THROW(graph.StopCapture());

  graph.StartCapture(1, devices);
  EXPECT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));
}

// A device that agrees on a format but sends nothing: the start gives up at
// its time-out. Nothing of the device shown before survives the start, and a
// grab yields a black picture of the agreed size.
TEST_F(CaptureFailureTest, StalledDeviceTimesOutAndGrabsBlack) {
  FakeCam stalled{"Stalled", "YUY2", 176, 144};
  stalled.frozen = true;
  test::RegisterFakeVideoDevices({stalled, FakeCam{"Good"}});
  VideoDevEnum devices;
  CaptureGraph graph({}, std::chrono::milliseconds(300));
  graph.StartCapture(1, devices);
  Bitmap bitmap;
  ASSERT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));

  EXPECT_THROW(graph.StartCapture(0, devices), std::runtime_error);
  EXPECT_TRUE(graph.HasGraph());
  EXPECT_EQ(graph.LatestFrame(), nullptr);
  EXPECT_FALSE(graph.GrabFrame(bitmap));
  EXPECT_EQ(bitmap.width, 176);
  EXPECT_EQ(bitmap.height, 144);
  EXPECT_EQ(bitmap.pixels, std::vector<uint8_t>(176 * 144 * 3, 0));
  EXPECT_NO_THROW(graph.StopCapture());
}

// An unplugged webcam: its stream reports an error and stops; the graph keeps
// its last frame for the window and for grabs until the next start, and
// neither stopping nor tearing down hangs.
TEST_F(CaptureFailureTest, UnplugWhileStreamingKeepsTheLastFrame) {
  const auto cams = test::DefaultFakeCams();
  VideoDevEnum devices;
  test::FrameCounter frames;
  CaptureGraph graph(frames.Callback());
  graph.StartCapture(0, devices);
  Bitmap bitmap;
  ASSERT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));

  test::UnplugFakeVideoDevice(cams[0].name);
  ASSERT_TRUE(WaitUntil([&] { return !graph.StreamError().empty(); }));
  EXPECT_NE(graph.StreamError().find("it is gone"), std::string::npos) << graph.StreamError();

  Bitmap last;
  EXPECT_TRUE(graph.GrabFrame(last));
  EXPECT_EQ(last.width, 320);
  EXPECT_TRUE(test::ShowsColourBars(last));
  EXPECT_NE(graph.LatestFrame(), nullptr);
  EXPECT_NO_THROW(graph.StopCapture());

  // The fresh list has moved up: number 0 is the other device, 1 is none.
  graph.StartCapture(0, devices);
  ASSERT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));
  EXPECT_EQ(bitmap.width, cams[1].width);
  EXPECT_THROW(graph.StartCapture(1, devices), std::runtime_error);
}

TEST_F(CaptureFailureTest, UnpluggedGraphIsTornDownByItsOwner) {
  const auto cams = test::DefaultFakeCams();
  VideoDevEnum devices;
  auto graph = std::make_unique<CaptureGraph>();
  graph->StartCapture(1, devices);
  Bitmap bitmap;
  ASSERT_TRUE(WaitUntil([&] { return graph->GrabFrame(bitmap); }));
  test::UnplugFakeVideoDevice(cams[1].name);
  ASSERT_TRUE(WaitUntil([&] { return !graph->StreamError().empty(); }));
  graph.reset();  // must return
}

// Grabs from several threads while the owner restarts and switches devices:
// every grab sees a whole graph, so a true result is always a whole frame of
// one device's size, and a false one is untouched or black of that size.
TEST_F(CaptureFailureTest, GrabsRaceRestartsSafely) {
  const auto cams = test::DefaultFakeCams();
  VideoDevEnum devices;
  CaptureGraph graph;
  std::atomic<bool> done{false};
  std::atomic<int> grabbed{0};
  std::atomic<int> bad{0};

  std::vector<std::thread> grabbers;
  for (int t = 0; t < 4; ++t) {
    grabbers.emplace_back([&] {
      Bitmap bitmap;
      while (!done) {
        const bool ok = graph.GrabFrame(bitmap);
        if (bitmap.width == 0)
          continue;
        const bool known_size =
            (bitmap.width == cams[0].width && bitmap.height == cams[0].height) ||
            (bitmap.width == cams[1].width && bitmap.height == cams[1].height);
        const bool whole =
            bitmap.pixels.size() == static_cast<size_t>(bitmap.width) * bitmap.height * 3;
        if (!known_size || !whole)
          ++bad;
        if (ok)
          ++grabbed;
      }
    });
  }
  for (int round = 0; round < 6; ++round) {
    graph.StartCapture(round % 2, devices);
    const int before = grabbed.load();
    EXPECT_TRUE(WaitUntil([&] { return grabbed.load() > before + 10; }));
    if (round == 3)
      graph.StopCapture();
  }
  done = true;
  for (auto& thread : grabbers)
    thread.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orvika
