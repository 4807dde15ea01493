// Widget tests run on Qt's offscreen platform, so they need no display, and
// see two fake capture devices instead of any real webcam.

#include <gtest/gtest.h>

#include <QApplication>

#include "fake_video_devices.h"
#include "media/gst_runtime.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  orvika::InitGstreamer();
  orvika::test::RegisterFakeVideoDevices();
  return RUN_ALL_TESTS();
}
