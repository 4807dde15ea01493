#include "media/capture_graph.h"

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "capture_support.h"
#include "fake_video_devices.h"
#include "media/jpeg_encoder.h"
#include "media/jpeg_image.h"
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
  const char* arrives_as;  // the frames' format, as the device or its decoder gives it
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.label;
}

class CaptureStreamTest : public CaptureGraphTest,
                          public ::testing::WithParamInterface<StreamCase> {};

// A JPEG as the bitmap its colours can be checked in.
Bitmap Decoded(const ByteBuffer& jpeg) {
  DecodeResult decoded = JpegDecoder().Decode(std::make_shared<const ByteBuffer>(jpeg));
  EXPECT_TRUE(decoded.image) << decoded.error;
  Bitmap bitmap;
  if (!decoded.image)
    return bitmap;
  const JpegImage& image = *decoded.image;
  bitmap.width = image.Width();
  bitmap.height = image.Height();
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, image.Pixels() + y * image.Stride() + x * 4, 4);
      for (int shift : {16, 8, 0})
        bitmap.pixels.push_back(static_cast<uint8_t>(pixel >> shift));
    }
  }
  return bitmap;
}

::testing::AssertionResult ShowsCamPattern(const FakeCam& cam, const Bitmap& bitmap) {
  return cam.pattern == "smpte" ? test::ShowsColourBars(bitmap)
                                : test::ShowsSolid(bitmap, test::Rgb{255, 0, 0});
}

// Frames stay in the 4:2:0 or 4:2:2 YUV the device or its decoder gives, or
// come as RGB, pixels in place (RGB rows with whatever padding they come
// with); grabs and the JPEG encoded from them show the device's picture in
// its colours at its size.
TEST_P(CaptureStreamTest, FramesComeAsTheDevicesYuvOrAsRgbAndGrabAndEncodeToItsPicture) {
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
  EXPECT_TRUE(ShowsCamPattern(cam, bitmap));
  EXPECT_GT(frames.Count(), 0);

  SharedVideoFrame frame = graph.LatestFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, cam.width);
  EXPECT_EQ(frame->height, cam.height);
  if (frame->native != nullptr) {
    EXPECT_STREQ(GST_VIDEO_INFO_NAME(&frame->native->info), GetParam().arrives_as);
  } else {
    EXPECT_STREQ("RGB", GetParam().arrives_as);
    EXPECT_GE(frame->stride, cam.width * 3);
  }
  const Bitmap served = Decoded(JpegEncoder().Encode(*frame));
  EXPECT_EQ(served.width, cam.width);
  EXPECT_EQ(served.height, cam.height);
  EXPECT_TRUE(ShowsCamPattern(cam, served));
  EXPECT_EQ(graph.StreamError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CaptureStreamTest,
    ::testing::Values(StreamCase{"YUY2", FakeCam{"Cam", "YUY2", 320, 240}, "YUY2"},
                      // Odd sizes: chroma and JPEG blocks cover more than the picture.
                      StreamCase{"I420", FakeCam{"Cam", "I420", 350, 262}, "I420"},
                      StreamCase{"OddYUY2", FakeCam{"Cam", "YUY2", 162, 121}, "YUY2"},
                      // 350 * 3 bytes is no multiple of 4: RGB rows come padded.
                      StreamCase{"RGB", FakeCam{"Cam", "RGB", 350, 262}, "RGB"},
                      // What neither the encoder nor the renderer reads as it is
                      // becomes RGB on the way, at no loss.
                      StreamCase{"BGRx", FakeCam{"Cam", "BGRx", 320, 240}, "RGB"},
                      StreamCase{"Y444", FakeCam{"Cam", "Y444", 320, 240}, "RGB"},
                      StreamCase{"MJPG", FakeCam{"Cam", "MJPG", 320, 240}, "RGB"},
                      // The JPEG decoder gives 4:2:2 JPEG as 4:2:0.
                      StreamCase{"MJPG422", FakeCam{"Cam", "MJPG422", 320, 240}, "I420"},
                      StreamCase{"Solid", FakeCam{"Cam", "YUY2", 162, 120, "red"}, "YUY2"}),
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
