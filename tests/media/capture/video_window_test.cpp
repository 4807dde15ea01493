#include "ui/video_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "fake_rtsp_camera.h"
#include "media/capture_graph.h"
#include "media/video_dev_enum.h"

namespace orvika {
namespace {

// Runs the event loop until condition holds or 10 s pass.
bool ProcessUntil(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 10000)
      return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

QRgb At(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}

// A hand-made 2x2 frame, red green / blue white, with two bytes of junk at the
// end of each row that a painter ignoring the stride would show.
struct QuadFrame {
  std::vector<uint8_t> bytes = {255, 0, 0,   0,   255, 0,   77, 77,  //
                                0,   0, 255, 255, 255, 255, 77, 77};
  SharedVideoFrame Frame() const {
    return std::make_shared<const VideoFrame>(VideoFrame{2, 2, 8, bytes.data()});
  }
};

class VideoWindowTest : public ::testing::Test {
 protected:
  VideoWindowTest() {
    parent.resize(200, 100);
    window = new VideoWindow(&parent);
  }

  QWidget parent;
  VideoWindow* window;  // owned by parent
};

TEST_F(VideoWindowTest, StartsHiddenCoveringItsParentAndFollowsItsSize) {
  parent.show();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->geometry(), parent.rect());
  parent.resize(320, 150);
  EXPECT_EQ(window->geometry(), QRect(0, 0, 320, 150));
}

TEST_F(VideoWindowTest, MouseGoesToTheParent) {
  parent.show();
  window->show();
  EXPECT_TRUE(window->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(parent.childAt(50, 50), nullptr);
}

TEST_F(VideoWindowTest, BlackWithoutAFrame) {
  window->show();
  EXPECT_EQ(At(window->grab().toImage(), 100, 50), 0u);
  window->SetFrameSource([] { return SharedVideoFrame(); });
  const QImage image = window->grab().toImage();
  EXPECT_EQ(At(image, 0, 0), 0u);
  EXPECT_EQ(At(image, 199, 99), 0u);
}

TEST_F(VideoWindowTest, StretchesTheFrameOverTheWholeWindow) {
  QuadFrame quad;
  window->SetFrameSource([&] { return quad.Frame(); });
  window->show();
  const QImage image = window->grab().toImage();
  EXPECT_EQ(At(image, 10, 10), 0xFF0000u);
  EXPECT_EQ(At(image, 190, 10), 0x00FF00u);
  EXPECT_EQ(At(image, 10, 90), 0x0000FFu);
  EXPECT_EQ(At(image, 190, 90), 0xFFFFFFu);
}

// Frames arrive on a streaming thread; the repaint they ask for happens on the
// UI thread, and a burst of them costs one repaint.
TEST_F(VideoWindowTest, FramesFromAnotherThreadRepaintOnce) {
  std::atomic<int> paints{0};
  QuadFrame quad;
  window->SetFrameSource([&] {
    ++paints;
    return quad.Frame();
  });
  parent.show();
  window->show();
  ASSERT_TRUE(ProcessUntil([&] { return paints.load() > 0; }));
  QApplication::processEvents();
  const int before = paints.load();

  std::thread streaming([&] {
    for (int i = 0; i < 100; ++i)
      window->FrameArrived();
  });
  streaming.join();
  ASSERT_TRUE(ProcessUntil([&] { return paints.load() > before; }));
  QApplication::processEvents();
  EXPECT_LE(paints.load(), before + 2);
}

// The real graph feeding the widget: the fake device's colour bars appear,
// stretched to the window.
TEST_F(VideoWindowTest, ShowsALiveDevice) {
  VideoDevEnum devices;
  CaptureGraph graph([w = window] { w->FrameArrived(); });
  window->SetFrameSource([&] { return graph.LatestFrame(); });
  parent.resize(700, 300);
  parent.show();
  window->show();
  graph.StartCapture(0, devices);

  ASSERT_TRUE(ProcessUntil([&] { return graph.LatestFrame() != nullptr; }));
  const QImage image = window->grab().toImage();
  EXPECT_EQ(At(image, 50, 100) & 0xF0F0F0, 0xF0F0F0u);   // white bar
  EXPECT_EQ(At(image, 650, 100) & 0xF0F0F0, 0x0000F0u);  // blue bar
  graph.StopCapture();
}

// A network camera's frames, kept in the decoder's format, drawn stretched
// to the window: the pattern's grey and blue bars at its two ends.
TEST_F(VideoWindowTest, ShowsAnRtspCameraStretched) {
  test::FakeRtspCamera camera(320, 240);
  CaptureGraph graph([w = window] { w->FrameArrived(); });
  window->SetFrameSource([&] { return graph.LatestFrame(); });
  parent.resize(700, 300);
  parent.show();
  window->show();
  graph.StartStream(camera.Url());

  ASSERT_TRUE(ProcessUntil([&] { return graph.LatestFrame() != nullptr; }))
      << graph.StreamFault(std::chrono::hours(1));
  // Once a key frame has come (the decoder shows plain grey before it).
  auto bars_shown = [&] {
    const QImage image = window->grab().toImage();
    const QColor grey(image.pixel(20, 50));
    const QColor blue(image.pixel(680, 50));
    // The bottom rows are the pattern's too (its white patch, second of the
    // bottom row), not left black by a wrong height.
    const QColor white(image.pixel(150, 299));
    return grey.red() > 150 && std::abs(grey.red() - grey.blue()) < 20 && blue.red() < 80 &&
           blue.blue() > 150 && white.red() > 200 && white.green() > 200 && white.blue() > 200;
  };
  EXPECT_TRUE(ProcessUntil(bars_shown));
  graph.StopCapture();
}

}  // namespace
}  // namespace orvika
