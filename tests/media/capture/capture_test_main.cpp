// GStreamer comes up once for the whole run, with the fake devices in place
// of any real webcam.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "fake_video_devices.h"

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  orvika::test::RegisterFakeVideoDevices();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
