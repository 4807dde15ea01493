// The session's tests see two fake capture devices instead of any real webcam.

#include <gtest/gtest.h>

#include "fake_video_devices.h"
#include "media/gst_runtime.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  orvika::InitGstreamer();
  orvika::test::RegisterFakeVideoDevices();
  return RUN_ALL_TESTS();
}
