// The fake devices built as a GStreamer plugin, found the way an end-to-end
// run of the real program finds them: through GST_PLUGIN_PATH, with the real
// webcam provider ranked out through GST_PLUGIN_FEATURE_RANK.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture_support.h"
#include "media/capture_graph.h"
#include "media/video_dev_enum.h"

namespace orvika {
namespace {

TEST(FakeCamPluginTest, ListsTheConfiguredDevicesAndStreamsThem) {
  VideoDevEnum devices;
  ASSERT_EQ(devices.Count(), 3);
  EXPECT_EQ(devices.FriendlyName(0), "Orvika Fake Camera 1");
  EXPECT_EQ(devices.FriendlyName(2), "Orvika Fake Camera 3");

  CaptureGraph graph;
  graph.StartCapture(1, devices);
  Bitmap bitmap;
  ASSERT_TRUE(test::WaitUntil([&] { return graph.GrabFrame(bitmap); }));
  EXPECT_EQ(bitmap.width, 640);
  EXPECT_EQ(bitmap.height, 480);
  EXPECT_TRUE(test::ShowsSolid(bitmap, test::Rgb{255, 0, 0}));
}

}  // namespace
}  // namespace orvika

int main(int argc, char** argv) {
  setenv("GST_PLUGIN_PATH", ORVIKA_FAKE_CAM_PLUGIN_DIR, 1);
  setenv("ORVIKA_FAKE_CAMS", "3", 1);
  setenv("GST_PLUGIN_FEATURE_RANK", "v4l2deviceprovider:NONE", 1);
  // A registry of its own, so the run neither reads nor rewrites the user's.
  setenv("GST_REGISTRY", ORVIKA_TEST_REGISTRY, 1);
  gst_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
