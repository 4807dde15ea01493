#include "media/capture_graph.h"

#include <gtest/gtest.h>

#include "capture_support.h"
#include "fake_video_devices.h"
#include "media/video_dev_enum.h"

namespace orvika {
namespace {

using test::FakeCam;
using test::WaitUntil;

class CaptureGraphTest : public ::testing::Test {
 protected:
  void TearDown() override { test::RegisterFakeVideoDevices(); }

  // Waits for the first real frame of the running stream.
  bool GrabWhenReady(CaptureGraph& graph, Bitmap& bitmap) {
    return WaitUntil([&] { return graph.GrabFrame(bitmap); });
  }
};

// A bitmap whose every field a grab that must not touch it would change.
Bitmap Sentinel() {
  return Bitmap{7, 5, std::vector<uint8_t>(7 * 5 * 3, 0xAB)};
}

void ExpectUntouched(const Bitmap& bitmap) {
  EXPECT_EQ(bitmap.width, 7);
  EXPECT_EQ(bitmap.height, 5);
  EXPECT_EQ(bitmap.pixels, std::vector<uint8_t>(7 * 5 * 3, 0xAB));
}

TEST_F(CaptureGraphTest, WithoutAGraphGrabFailsAndStopDoesNothing) {
  CaptureGraph graph;
  Bitmap bitmap = Sentinel();
  EXPECT_FALSE(graph.GrabFrame(bitmap));
  ExpectUntouched(bitmap);
  EXPECT_NO_THROW(graph.StopCapture());
  EXPECT_FALSE(graph.HasGraph());
  EXPECT_EQ(graph.LatestFrame(), nullptr);
}

struct StreamCase {
  const char* label;
  FakeCam cam;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.label;
}

class CaptureStreamTest : public CaptureGraphTest,
                          public ::testing::WithParamInterface<StreamCase> {};

// Every source format arrives as 24-bit RGB of the device's own size, pixels
// in place, whatever padding the converter gives its rows.
TEST_P(CaptureStreamTest, GrabsFramesOfTheDeviceSizeAsRgb) {
  const FakeCam& cam = GetParam().cam;
  test::RegisterFakeVideoDevices({FakeCam{"Other", "I420", 64, 48}, cam});
  VideoDevEnum devices;
  test::FrameCounter frames;
  CaptureGraph graph(frames.Callback());

  graph.StartCapture(1, devices);
  Bitmap bitmap;
  ASSERT_TRUE(GrabWhenReady(graph, bitmap));
  EXPECT_EQ(bitmap.width, cam.width);
  EXPECT_EQ(bitmap.height, cam.height);
  if (cam.pattern == "smpte") {
    EXPECT_TRUE(test::ShowsColourBars(bitmap));
  } else {
    EXPECT_TRUE(test::ShowsSolid(bitmap, test::Rgb{255, 0, 0}));
  }
  EXPECT_GT(frames.Count(), 0);

  SharedVideoFrame frame = graph.LatestFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, cam.width);
  EXPECT_EQ(frame->height, cam.height);
  EXPECT_GE(frame->stride, cam.width * 3);
  EXPECT_EQ(graph.StreamError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureStreamTest,
    ::testing::Values(StreamCase{"YUY2", FakeCam{"Cam", "YUY2", 320, 240}},
                      // 350 * 3 bytes is no multiple of 4: RGB rows come padded.
                      StreamCase{"I420", FakeCam{"Cam", "I420", 350, 262}},
                      StreamCase{"MJPG", FakeCam{"Cam", "MJPG", 320, 240}},
                      StreamCase{"Solid", FakeCam{"Cam", "YUY2", 162, 120, "red"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CaptureGraphTest, GrabReusesTheBitmapStorageWhenTheSizeFits) {
  VideoDevEnum devices;
  CaptureGraph graph;
  graph.StartCapture(0, devices);
  Bitmap bitmap;
  ASSERT_TRUE(GrabWhenReady(graph, bitmap));
  const uint8_t* storage = bitmap.pixels.data();
  ASSERT_TRUE(graph.GrabFrame(bitmap));
  EXPECT_EQ(bitmap.pixels.data(), storage);
  EXPECT_TRUE(test::ShowsColourBars(bitmap));
}

TEST_F(CaptureGraphTest, StopKeepsTheGraphAndItsLastFrame) {
  VideoDevEnum devices;
  CaptureGraph graph;
  graph.StartCapture(0, devices);
  Bitmap bitmap;
  ASSERT_TRUE(GrabWhenReady(graph, bitmap));

  graph.StopCapture();
  EXPECT_TRUE(graph.HasGraph());
  Bitmap after;
  EXPECT_TRUE(graph.GrabFrame(after));
  EXPECT_EQ(after.width, 320);
  EXPECT_TRUE(test::ShowsColourBars(after));
  EXPECT_NO_THROW(graph.StopCapture());  // stopping a stopped graph is fine
}

// Switching devices, and switching back, opens each device anew; a restart of
// the running device rebuilds it too.
TEST_F(CaptureGraphTest, EveryStartOpensTheDeviceAnew) {
  const auto cams = test::DefaultFakeCams();
  VideoDevEnum devices;
  CaptureGraph graph;
  const int opens0 = test::FakeVideoDeviceOpens(cams[0].name);
  const int opens1 = test::FakeVideoDeviceOpens(cams[1].name);

  const int sequence[] = {0, 1, 0, 0};
  for (int index : sequence) {
    graph.StartCapture(index, devices);
    Bitmap bitmap;
    ASSERT_TRUE(GrabWhenReady(graph, bitmap)) << "device " << index;
    EXPECT_EQ(bitmap.width, cams[index].width);
    EXPECT_EQ(bitmap.height, cams[index].height);
    EXPECT_TRUE(test::ShowsColourBars(bitmap));
    graph.StopCapture();
  }
  EXPECT_EQ(test::FakeVideoDeviceOpens(cams[0].name), opens0 + 3);
  EXPECT_EQ(test::FakeVideoDeviceOpens(cams[1].name), opens1 + 1);
}

}  // namespace
}  // namespace orvika
