// Choosing between remote cameras and local capture devices.

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/profile.h"
#include "fake_camera.h"
#include "fake_video_devices.h"
#include "stderr_capture.h"
#include "test_jpeg.h"
#include "ui/video_window.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

class SourcesTest : public MainFormTest {
 protected:
  void TearDown() override {
    MainFormTest::TearDown();
    RegisterFakeVideoDevices();  // back to the two default devices
  }

  // Returns once the devices are listed, unless told not to wait.
  TMainForm& StartOn(int current, const std::string& list = kThree, bool listed = true) {
    WriteFile(".ini",
              "[Main]\nShowHtml=0\nIntervalInMs=50\nCURRENT_CAM=" + std::to_string(current) + "\n");
    WriteFile(".lst", list);
    TMainForm& form = Start();
    form.show();
    if (listed) {
      EXPECT_TRUE(WaitUntil([&] { return form.GetSession().DevicesListed(); }));
    }
    return form;
  }

  std::vector<int> CheckedCams() const {
    std::vector<int> checked;
    for (QAction* item : Probe(*form_).CamListMenu()->actions()) {
      if (item->isChecked())
        checked.push_back(item->data().toInt());
    }
    return checked;
  }

  bool Previewing() const {
    return Probe(*form_).VideoWindow()->isVisible() &&
           Probe(*form_).FilterGraph1()->LatestFrame() != nullptr;
  }

  static constexpr const char* kThree =
      "[1]\nURL0=http://127.0.0.1:9/a\nTXT0=A\nURL1=http://127.0.0.1:9/b\nTXT1=B\n"
      "URL2=http://127.0.0.1:9/c\nTXT2=C\n";
};

TEST_F(SourcesTest, DeviceMenuListsTheDevicesAndSelectsByComplement) {
  TMainForm& form = StartOn(0);
  const QList<QAction*> devices = Probe(form).MyWebCamMenu()->actions();
  ASSERT_EQ(devices.size(), 2);
  EXPECT_EQ(devices[1]->text().size(), 255);  // cut to 255 characters
  devices[1]->trigger();
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -2);
  EXPECT_TRUE(CheckedCams().empty());
  EXPECT_FALSE(devices[1]->isChecked());  // the current device carries no mark
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));
  devices[0]->trigger();
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -1);
}

TEST_F(SourcesTest, SavedDeviceIsPreviewedAtStartAndSavedAgain) {
  TMainForm& form = StartOn(-1);
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -1);
  EXPECT_TRUE(CheckedCams().empty());
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));
  ASSERT_TRUE(Close());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "CURRENT_CAM", ""), "-1");
}

// The window comes up while the devices are still being listed (a provider
// slow to probe): the menu fills, and a saved device starts, once they are
// known.
TEST_F(SourcesTest, DeviceMenuFillsOnceTheDevicesAreListed) {
  FakeProbeHold hold;
  TMainForm& form = StartOn(0, kThree, false);
  EXPECT_TRUE(Probe(form).MyWebCamMenu()->actions().isEmpty());
  EXPECT_FALSE(form.GetSession().DevicesListed());
  EXPECT_EQ(CheckedCams(), std::vector<int>{0});
  ASSERT_TRUE(WaitUntil([&] { return hold.Waiting() > 0; }));
  hold.Release();
  ASSERT_TRUE(WaitUntil([&] { return Probe(form).MyWebCamMenu()->actions().size() == 2; }));
  Probe(form).MyWebCamMenu()->actions()[0]->trigger();
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -1);
  EXPECT_TRUE(WaitUntil([&] { return Previewing(); }));
}

TEST_F(SourcesTest, SavedDeviceStartsOnceTheDevicesAreListed) {
  FakeProbeHold hold;
  TMainForm& form = StartOn(-2, kThree, false);
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -2);
  EXPECT_TRUE(CheckedCams().empty());
  EXPECT_TRUE(Probe(form).VideoWindow()->isVisible());  // black until the device runs
  EXPECT_FALSE(Probe(form).FilterGraph1()->HasGraph());
  ASSERT_TRUE(WaitUntil([&] { return hold.Waiting() > 0; }));
  hold.Release();
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -2);
  EXPECT_EQ(Probe(form).FilterGraph1()->LatestFrame()->width, 350);  // the second device
}

TEST_F(SourcesTest, SavedMissingDeviceFallsBackOnceTheDevicesAreListed) {
  RegisterFakeVideoDevices({FakeCam{"Only"}});
  FakeProbeHold hold;
  TMainForm& form = StartOn(-2, kThree, false);
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -2);
  hold.Release();
  ASSERT_TRUE(WaitUntil([&] { return form.GetSession().DevicesListed(); }));
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 0);
  EXPECT_EQ(CheckedCams(), std::vector<int>{0});
  EXPECT_FALSE(Probe(form).VideoWindow()->isVisible());
  EXPECT_TRUE(errors_.isEmpty());
  ASSERT_TRUE(Close());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "CURRENT_CAM", ""), "0");
}

TEST_F(SourcesTest, MissingDeviceFallsBackToCameraZero) {
  RegisterFakeVideoDevices({});
  TMainForm& form = StartOn(-1);
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 0);
  EXPECT_EQ(CheckedCams(), std::vector<int>{0});
  EXPECT_FALSE(Probe(form).VideoWindow()->isVisible());
  EXPECT_TRUE(Probe(form).MyWebCamMenu()->actions().isEmpty());
  ASSERT_TRUE(Close());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "CURRENT_CAM", ""), "0");
}

TEST_F(SourcesTest, DeviceThatCannotBeOpenedFallsBackToCameraZero) {
  FakeCam locked{"Locked"};
  locked.locked = true;
  RegisterFakeVideoDevices({locked});
  TMainForm& form = StartOn(-1);
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 0);
  EXPECT_EQ(CheckedCams(), std::vector<int>{0});
  EXPECT_FALSE(Probe(form).VideoWindow()->isVisible());
}

struct QuietDevice {
  const char* label;
  FakeCam cam;
};

void PrintTo(const QuietDevice& device, std::ostream* os) {
  *os << device.label;
}

FakeCam Quiet(FakeCam cam, bool frozen, bool broken) {
  cam.frozen = frozen;
  cam.broken = broken;
  return cam;
}

class QuietDeviceSourcesTest : public SourcesTest,
                               public ::testing::WithParamInterface<QuietDevice> {};

// A device that opens but shows nothing (silent, failing at its first frame,
// or sending what cannot be converted) is chosen from the menu while another
// one is previewed: it stays the current source, the window turns black
// rather than keeping the previous picture, and no error is shown.
TEST_P(QuietDeviceSourcesTest, StaysCurrentAndShowsBlack) {
  RegisterFakeVideoDevices({FakeCam{"Bars"}, GetParam().cam});
  TMainForm& form = StartOn(-1);
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));

  Probe(form).MyWebCamMenu()->actions()[1]->trigger();
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -2);
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_TRUE(CheckedCams().empty());
  ASSERT_TRUE(Probe(form).VideoWindow()->isVisible());
  QCoreApplication::processEvents();
  const QImage image = Probe(form).VideoWindow()->grab().toImage();
  // Where the previous device's white bar was, and the middle.
  EXPECT_EQ(image.pixel(image.width() / 14, image.height() / 3) & 0xFFFFFF, 0u);
  EXPECT_EQ(image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF, 0u);
  ASSERT_TRUE(Close());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "CURRENT_CAM", ""), "-2");
}

INSTANTIATE_TEST_SUITE_P(
    Devices, QuietDeviceSourcesTest,
    ::testing::Values(QuietDevice{"Silent", Quiet(FakeCam{"Silent"}, true, false)},
                      QuietDevice{"FailsAtFirstFrame", Quiet(FakeCam{"Broken"}, false, true)},
                      QuietDevice{"Unconvertible", FakeCam{"Bayer", "BAYER"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A device another program holds opens, then says it is busy as it starts
// to stream: it gives way to the first camera, silently for the user, and
// the log says why.
TEST_F(SourcesTest, BusyDeviceFallsBackToCameraZeroAndTheLogSaysWhy) {
  FakeCam busy{"Busy"};
  busy.busy = true;
  RegisterFakeVideoDevices({FakeCam{"Bars"}, busy});
  TMainForm& form = StartOn(-1);
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));

  StderrCapture log;
  Probe(form).MyWebCamMenu()->actions()[1]->trigger();
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -2);  // chosen, until it says it is busy
  ASSERT_TRUE(WaitUntil([&] { return form.GetSession().GetCurrentCam() == 0; }));
  EXPECT_EQ(CheckedCams(), std::vector<int>{0});
  EXPECT_FALSE(Probe(form).VideoWindow()->isVisible());
  EXPECT_TRUE(errors_.isEmpty());
  const std::vector<std::string> lines = log.LinesWith("device 1 cannot be used");
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].find("'Busy' is busy"), std::string::npos) << lines[0];
  ASSERT_TRUE(Close());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "CURRENT_CAM", ""), "0");
}

TEST_F(SourcesTest, SwitchingAwayAndBackOpensTheDeviceAnew) {
  TMainForm& form = StartOn(0);
  const std::string name = Probe(form).MyWebCamMenu()->actions()[0]->text().toStdString();
  const int opensBefore = FakeVideoDeviceOpens(name);
  Probe(form).MyWebCamMenu()->actions()[0]->trigger();
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));
  Probe(form).MyWebCamMenu()->actions()[0]->trigger();  // the same device again: rebuilt
  Probe(form).CamListMenu()->actions()[2]->trigger();
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 2);
  EXPECT_EQ(CheckedCams(), std::vector<int>{2});
  EXPECT_FALSE(Probe(form).VideoWindow()->isVisible());
  Probe(form).MyWebCamMenu()->actions()[0]->trigger();
  EXPECT_EQ(FakeVideoDeviceOpens(name), opensBefore + 3);
}

TEST_F(SourcesTest, TicksAskNoCameraWhileADeviceIsCurrent) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(MakeTestJpeg(32, 24)));
  StartOn(-1, "[1]\nURL0=" + camera.Url("/snap.jpg") + "\n");
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));
  Probe(*form_).TimerTimer();
  Probe(*form_).TimerTimer();
  QCoreApplication::processEvents();
  EXPECT_EQ(camera.Stats().connections, 0u);
  EXPECT_FALSE(Probe(*form_).ShownConnectionError().has_value());
}

// Records, when the window's close begins, how often the device had been
// stopped by then.
class CloseWatcher : public QObject {
 public:
  CloseWatcher(QWidget* window, std::shared_ptr<std::atomic<int>> stops)
      : stops_(std::move(stops)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Close && stops_at_close < 0)
      stops_at_close = stops_->load();
    return false;
  }
  int stops_at_close = -1;

 private:
  std::shared_ptr<std::atomic<int>> stops_;
};

TEST_F(SourcesTest, ExitStopsTheCaptureFirst) {
  auto stops = std::make_shared<std::atomic<int>>(0);
  FakeCam cam = DefaultFakeCams()[0];
  cam.on_stop = [stops] {
    ++*stops;
    return true;
  };
  RegisterFakeVideoDevices({cam});
  TMainForm& form = StartOn(-1);
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));
  const SharedVideoFrame before = Probe(form).FilterGraph1()->LatestFrame();
  ASSERT_TRUE(WaitUntil([&] { return Probe(form).FilterGraph1()->LatestFrame() != before; }))
      << "the device delivers frames";
  CloseWatcher close(&form, stops);
  Probe(form).ExitAction()->trigger();
  // The device had stopped, once, before the close that saves began.
  EXPECT_EQ(close.stops_at_close, 1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "CURRENT_CAM", ""), "-1");
  // Stopped, not merely hidden: no frame comes any more, although the graph
  // is still built until the window is destroyed.
  const SharedVideoFrame last = Probe(form).FilterGraph1()->LatestFrame();
  EXPECT_FALSE(WaitUntil([&] { return Probe(form).FilterGraph1()->LatestFrame() != last; }, 700));
}

TEST_F(SourcesTest, ExitWhoseStopFailsShowsTheErrorAndGoesNoFurther) {
  auto stoppable = std::make_shared<std::atomic<bool>>(false);
  FakeCam cam = DefaultFakeCams()[0];
  cam.on_stop = [stoppable] { return stoppable->load(); };
  RegisterFakeVideoDevices({cam});
  TMainForm& form = StartOn(-1);
  ASSERT_TRUE(WaitUntil([&] { return Previewing(); }));
  const std::string ini = ReadFile(".ini");
  const std::string list = ReadFile(".lst");
  Probe(form).ExitAction()->trigger();
  EXPECT_EQ(errors_, QStringList{"The capture device could not be stopped."});
  // The close never ran: the window stays and nothing is saved.
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(ReadFile(".ini"), ini);
  EXPECT_EQ(ReadFile(".lst"), list);
  // Once the device can stop, Exit goes all the way.
  stoppable->store(true);
  Probe(form).ExitAction()->trigger();
  EXPECT_EQ(errors_.size(), 1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "CURRENT_CAM", ""), "-1");
}

TEST_F(SourcesTest, DeletingTheOnlyCameraStartsTheFirstDevice) {
  TMainForm& form = StartOn(0, "[1]\nURL0=http://127.0.0.1:9/a\nTXT0=A\n");
  Probe(form).DelCamAction()->trigger();
  EXPECT_TRUE(form.GetSession().Cams().CamURLs().empty());
  EXPECT_EQ(form.GetSession().GetCurrentCam(), -1);
  Probe(form).EditCamAction()->trigger();
  EXPECT_EQ(errors_, QStringList{"List index out of bounds (-1)"});
}

}  // namespace
}  // namespace orvika::test
