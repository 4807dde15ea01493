// Devices that do not exist, cannot be opened, fail, stall or vanish;
// switches between devices, and grabs racing restarts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <ostream>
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

// A device that cannot be opened at all fails its start at once, with its
// own reason; what was built stays until stopped or replaced.
TEST_F(CaptureFailureTest, LockedDeviceThrowsItsOwnReason) {
  FakeCam locked{"Locked"};
  locked.locked = true;
  test::RegisterFakeVideoDevices({locked, FakeCam{"Good"}});
  VideoDevEnum devices;
  CaptureGraph graph;

  try {
    graph.StartCapture(0, devices);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"Locked\""), std::string::npos) << e.what();
  }
  EXPECT_TRUE(graph.HasGraph());
  Bitmap bitmap;
  EXPECT_FALSE(graph.GrabFrame(bitmap));
  EXPECT_EQ(bitmap.width, 0);
  EXPECT_NO_THROW(graph.StopCapture());

  graph.StartCapture(1, devices);
  EXPECT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));
}

struct QuietCase {
  const char* label;
  FakeCam cam;
  // A fragment of the stream error to await ("" for any); null: none.
  const char* error;
  // Whether the stream agrees on a size, so a grab gives black of it.
  bool negotiates;
};

void PrintTo(const QuietCase& c, std::ostream* os) {
  *os << c.label;
}

FakeCam Stalled() {
  FakeCam cam{"Stalled", "YUY2", 176, 144};
  cam.frozen = true;
  return cam;
}

FakeCam Broken() {
  FakeCam cam{"Broken", "YUY2", 176, 144};
  cam.broken = true;
  return cam;
}

class QuietDeviceTest : public CaptureFailureTest,
                        public ::testing::WithParamInterface<QuietCase> {};

// Devices that open but show nothing: one that never sends a frame, one whose
// stream fails at the first frame, one whose output cannot be converted. The
// start returns without waiting for a frame and without an error, so the
// device stays chosen (it is never called unusable); nothing of the device
// shown before survives it, and grabs give no frame.
TEST_P(QuietDeviceTest, StartReturnsWithoutAFrameAndShowsNothing) {
  const QuietCase& c = GetParam();
  test::RegisterFakeVideoDevices({c.cam, FakeCam{"Good"}});
  VideoDevEnum devices;
  CaptureGraph graph;
  graph.StartCapture(1, devices);
  Bitmap bitmap;
  ASSERT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));

  std::atomic<int> unusable{0};
  EXPECT_NO_THROW(graph.StartCapture(0, devices, [&] { ++unusable; }));
  EXPECT_TRUE(graph.HasGraph());
  EXPECT_EQ(graph.LatestFrame(), nullptr);
  if (c.error != nullptr) {
    ASSERT_TRUE(WaitUntil([&] { return !graph.StreamError().empty(); }));
    EXPECT_NE(graph.StreamError().find(c.error), std::string::npos) << graph.StreamError();
  }
  EXPECT_EQ(unusable.load(), 0);
  EXPECT_EQ(graph.DeviceUnusable(), "");
  if (c.negotiates) {
    // Black of the agreed size once the format is agreed.
    ASSERT_TRUE(WaitUntil([&] {
      Bitmap grabbed;
      return !graph.GrabFrame(grabbed) && grabbed.width == c.cam.width;
    }));
    EXPECT_FALSE(graph.GrabFrame(bitmap));
    EXPECT_EQ(bitmap.height, c.cam.height);
    EXPECT_EQ(bitmap.pixels,
              std::vector<uint8_t>(static_cast<size_t>(c.cam.width) * c.cam.height * 3, 0));
  } else {
    // Nothing agreed: the caller's bitmap is left as it was.
    const Bitmap before = bitmap;
    EXPECT_FALSE(graph.GrabFrame(bitmap));
    EXPECT_EQ(bitmap.width, before.width);
    EXPECT_EQ(bitmap.pixels, before.pixels);
  }
  EXPECT_EQ(graph.LatestFrame(), nullptr);
  EXPECT_NO_THROW(graph.StopCapture());

  // The device chosen next starts as usual.
  graph.StartCapture(1, devices);
  EXPECT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));
}

INSTANTIATE_TEST_SUITE_P(
    Devices, QuietDeviceTest,
    ::testing::Values(QuietCase{"Stalled", Stalled(), nullptr, true},
                      QuietCase{"Broken", Broken(), "\"Broken\"", true},
                      QuietCase{"Unconvertible", FakeCam{"Bayer", "BAYER", 176, 144}, "", false}),
    [](const auto& info) { return std::string(info.param.label); });

// A device another program streams from opens, then fails as its stream
// starts, busy, before any frame: unlike a quiet device it cannot be used at
// all, and the start's callback says so, once; the reason stays readable
// until the next start, which forgets it.
TEST_F(CaptureFailureTest, BusyDeviceIsReportedUnusableOnce) {
  FakeCam busy{"Busy"};
  busy.busy = true;
  test::RegisterFakeVideoDevices({busy, FakeCam{"Good"}});
  VideoDevEnum devices;
  CaptureGraph graph;
  std::atomic<int> unusable{0};
  EXPECT_NO_THROW(graph.StartCapture(0, devices, [&] { ++unusable; }));
  ASSERT_TRUE(WaitUntil([&] { return unusable.load() > 0; }));
  EXPECT_NE(graph.DeviceUnusable().find("'Busy' is busy"), std::string::npos)
      << graph.DeviceUnusable();
  EXPECT_EQ(graph.StreamError(), graph.DeviceUnusable());
  EXPECT_EQ(graph.LatestFrame(), nullptr);
  Bitmap bitmap;
  EXPECT_FALSE(graph.GrabFrame(bitmap));
  EXPECT_EQ(bitmap.width, 0);  // no format was agreed
  EXPECT_FALSE(WaitUntil([&] { return unusable.load() > 1; }, std::chrono::milliseconds(300)));
  EXPECT_NO_THROW(graph.StopCapture());

  graph.StartCapture(1, devices, [&] { ++unusable; });
  EXPECT_EQ(graph.DeviceUnusable(), "");
  EXPECT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));
  EXPECT_EQ(unusable.load(), 1);
}

// Switching devices: from the moment the new start begins, neither the
// window nor the snapshot server can meet the previous device's frame, not
// even while that device is still being closed. Checked from inside the
// close, for a running device and for a stopped one (which keeps its frame).
TEST_F(CaptureFailureTest, SwitchDropsThePreviousFrameBeforeTheOldDeviceCloses) {
  struct CloseProbe {
    std::atomic<CaptureGraph*> graph{nullptr};
    std::atomic<int> closes{0};
    std::atomic<int> frames_seen{0};
  };
  auto probe = std::make_shared<CloseProbe>();
  FakeCam old{"Old"};
  old.on_close = [probe] {
    if (CaptureGraph* graph = probe->graph.load()) {
      ++probe->closes;
      if (graph->LatestFrame() != nullptr)
        ++probe->frames_seen;
    }
  };
  test::RegisterFakeVideoDevices({old, FakeCam{"New", "YUY2", 162, 120, "red"}});
  VideoDevEnum devices;
  test::FrameCounter repaints;
  CaptureGraph graph(repaints.Callback());
  probe->graph = &graph;

  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "running");
    graph.StartCapture(0, devices);
    ASSERT_TRUE(WaitUntil([&] { return graph.LatestFrame() != nullptr; }));
    if (stopped)
      graph.StopCapture();
    const int closes = probe->closes.load();
    const int before = repaints.Count();

    graph.StartCapture(1, devices);
    EXPECT_EQ(probe->closes.load(), closes + 1);
    EXPECT_EQ(probe->frames_seen.load(), 0);
    EXPECT_GT(repaints.Count(), before);  // the window is told to paint black
    Bitmap bitmap;
    ASSERT_TRUE(WaitUntil([&] { return graph.GrabFrame(bitmap); }));
    EXPECT_TRUE(test::ShowsSolid(bitmap, test::Rgb{255, 0, 0}));
  }
  probe->graph = nullptr;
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
