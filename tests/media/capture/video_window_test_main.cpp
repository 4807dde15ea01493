// Widget tests run on Qt's offscreen platform, with the fake capture devices
// in place of any real webcam.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "fake_video_devices.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  gst_init(&argc, &argv);
  orvika::test::RegisterFakeVideoDevices();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
