// The refresh tick against a fake network camera: what the window shows.

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/cam_list.h"
#include "core/profile.h"
#include "fake_camera.h"
#include "pixel_compare.h"
#include "test_jpeg.h"
#include "test_tls.h"
#include "ui/interval_timer.h"
#include "ui_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace orvika::test {
namespace {

class PictureTest : public MainFormTest {
 protected:
  // Starts the window on camera 0 at the given snapshot target of camera_.
  TMainForm& StartOnCamera(const std::string& target) {
    WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=50\n");
    WriteFile(".lst", "[1]\nURL0=" + camera_.Url(target) + "\nTXT0=Fake\n");
    TMainForm& form = Start();
    form.show();
    return form;
  }

  bool ImageReady() {
    std::lock_guard lock(form_->GetSession().Shown().Picture().FImageLock);
    return form_->GetSession().Shown().Picture().FImageReady;
  }
  SharedJpeg Jpeg() {
    std::lock_guard lock(form_->GetSession().Shown().Picture().FImageLock);
    return form_->GetSession().Shown().Picture().FJpeg;
  }
  QRgb PixelAt(int x, int y) { return form_->grab().toImage().pixel(x, y); }

  FakeCamera camera_;
};

// The four quadrants of the test pattern stretched over the 300x200 window.
void ExpectPatternShown(const QImage& shot) {
  const struct {
    int x, y;
    QRgb colour;
  } samples[] = {
      {60, 60, 0xff0000}, {240, 60, 0x00ff00}, {60, 150, 0x0000ff}, {240, 150, 0xffffff}};
  for (const auto& s : samples) {
    const QColor got = shot.pixelColor(s.x, s.y);
    const QColor want(s.colour);
    EXPECT_NEAR(got.red(), want.red(), 40) << s.x << "," << s.y;
    EXPECT_NEAR(got.green(), want.green(), 40) << s.x << "," << s.y;
    EXPECT_NEAR(got.blue(), want.blue(), 40) << s.x << "," << s.y;
  }
}

// Fails the first paint of the window that shows the connection error, the
// one the failed run's hand-over makes.
class FailingPaint : public QObject {
 public:
  explicit FailingPaint(TMainForm& form) : form_(form) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && Probe(form_).ShownConnectionError() && !failed_) {
      failed_ = true;
      throw std::runtime_error("paint failed");
    }
    return false;
  }

 private:
  TMainForm& form_;
  bool failed_ = false;
};

TEST_F(PictureTest, ErrorInAHandedOverResultIsShownInTheErrorBox) {
  camera_.SetReply("/snap.jpg", CameraReply::Status(404, "Not Found"));
  TMainForm& form = StartOnCamera("/snap.jpg");
  Probe(form).Timer()->SetEnabled(false);  // only the run below, no ticks
  // Exposed, so the hand-over's repaint paints at once, inside the handler.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  Probe(form).TimerTimer();
  FailingPaint failing(form);
  form.installEventFilter(&failing);
#if defined(__SANITIZE_ADDRESS__)
  // Qt is built without unwinding cleanups: the paint state it had made when
  // the exception passed through stays allocated. That is Qt's, not ours.
  __lsan::ScopedDisabler qt_paint_state;
#endif
  // The failed run's hand-over repaints the window, and that raises.
  const bool shown = WaitUntil([&] { return !errors_.isEmpty(); });
  form.removeEventFilter(&failing);
  ASSERT_TRUE(shown);
  EXPECT_EQ(errors_, QStringList{"paint failed"});
}

TEST_F(PictureTest, SnapshotIsStretchedOverTheWindow) {
  const std::vector<uint8_t> jpeg = MakeTestJpeg(64, 48);
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg));
  StartOnCamera("/snap.jpg");
  ASSERT_TRUE(WaitUntil([&] { return ImageReady(); }));
  ASSERT_TRUE(WaitUntil([&] { return !Probe(*form_).ShownConnectionError(); }));
  EXPECT_EQ(*Jpeg()->Data(), jpeg);
  ExpectPatternShown(form_->grab().toImage());
  // A resized window shows the picture at the new size at once.
  form_->resize(600, 400);
  const QImage big = form_->grab().toImage();
  EXPECT_EQ(big.size(), QSize(600, 400));
  EXPECT_EQ(QColor(big.pixel(590, 390)).red() > 200, true);
}

// The window's pixels inside its one-pixel border.
PixelView Inside(const QImage& image) {
  return {image.constBits() + image.bytesPerLine() + 4, image.width() - 2, image.height() - 2,
          static_cast<int>(image.bytesPerLine())};
}

// What the window shows when its picture is the whole picture averaged down
// by 1/reduction: those pixels stretched over size as the paint does.
QImage AveragedDownAndStretched(const std::vector<uint8_t>& jpeg, int reduction, QSize size) {
  JpegDecoder decoder;
  const DecodeResult whole = decoder.Decode(std::make_shared<const ByteBuffer>(jpeg));
  const Reduced reduced = BoxReduce(
      {whole.image->Pixels(), whole.image->Width(), whole.image->Height(), whole.image->Stride()},
      reduction);
  const QImage source(reduced.pixels.data(), reduced.width, reduced.height, reduced.width * 4,
                      QImage::Format_RGB32);
  QImage shown(size, QImage::Format_RGB32);
  QPainter painter(&shown);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(QPoint(0, 0), size), source);
  return shown;
}

// Notes something about the window at each of its paints.
class PaintWatch : public QObject {
 public:
  PaintWatch(QWidget& widget, std::function<int()> note) : widget_(widget), note_(note) {
    widget_.installEventFilter(this);
  }
  ~PaintWatch() override { widget_.removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      noted_.push_back(note_());
    return false;
  }
  bool Saw(int value) const {
    return std::find(noted_.begin(), noted_.end(), value) != noted_.end();
  }

 private:
  QWidget& widget_;
  std::function<int()> note_;
  std::vector<int> noted_;
};

// A 640x480 camera in a 150x110 window is decoded at a quarter of each side
// and looks like the whole picture averaged down; scaled to 100% the window
// shows the whole picture at once, decoded again from the held bytes, with
// no tick and no fetch.
TEST_F(PictureTest, PictureIsDecodedForTheWindowAndAgainAtOnceWhenScaledUp) {
  const std::vector<uint8_t> jpeg = MakePhotoJpeg(640, 480);
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg));
  WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=50\nWindowWidth=150\nWindowHeight=110\n");
  WriteFile(".lst", "[1]\nURL0=" + camera_.Url("/snap.jpg") + "\nTXT0=Fake\n");
  TMainForm& form = Start();
  form.show();
  ASSERT_EQ(form.size(), QSize(150, 110));
  ASSERT_TRUE(WaitUntil([&] { return ImageReady() && Jpeg()->Reduction() == 4; }))
      << "decoded at 1/" << Jpeg()->Reduction();
  Probe(form).Timer()->SetEnabled(false);
  ASSERT_TRUE(WaitUntil([&] { return !form.GetSession().Poller().Busy(); }));
  EXPECT_EQ(Jpeg()->Width(), 640);
  const QImage small = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage small_expected = AveragedDownAndStretched(jpeg, 4, form.size());
  EXPECT_LE(WorstChannelMeanDifference(Inside(small), Inside(small_expected)), 2.0);

  const SharedBytes held = Jpeg()->Data();
  const size_t requests = camera_.Stats().requests;
  PaintWatch paints(form, [&] { return Jpeg()->Reduction(); });
  Probe(form).Scale1_1()->trigger();
  ASSERT_EQ(form.size(), QSize(640, 480));
  // Painted on its own once the whole picture is there.
  ASSERT_TRUE(WaitUntil([&] { return paints.Saw(1); }, 5000));
  EXPECT_EQ(Jpeg()->Data(), held);
  EXPECT_EQ(camera_.Stats().requests, requests);
  const QImage large = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QImage large_expected = AveragedDownAndStretched(jpeg, 1, form.size());
  EXPECT_LE(WorstChannelMeanDifference(Inside(large), Inside(large_expected)), 2.0);
}

// An MJPEG camera shows its parts; choosing another camera ends its stream
// at its next part, long before the next tick, and that tick shows the other
// camera's picture.
TEST_F(PictureTest, StreamShowsItsPartsAndGivesWayToTheNextCamera) {
  CameraReply::Stream stream;
  stream.parts = {MakeTestJpeg(64, 48), MakeTestJpeg(64, 48, 70)};
  stream.interval = std::chrono::milliseconds(40);
  camera_.SetReply("/video.mjpg", CameraReply::Mjpeg(stream));
  const std::vector<uint8_t> snapshot = MakeTestJpeg(32, 24);
  camera_.SetReply("/snap.jpg", CameraReply::Jpeg(snapshot));
  WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=600000\n");
  WriteFile(".lst", "[1]\nURL0=" + camera_.Url("/video.mjpg") +
                        "\nURL1=" + camera_.Url("/snap.jpg") + "\n");
  Start().show();
  Probe(*form_).TimerTimer();
  ASSERT_TRUE(WaitUntil([&] { return camera_.Stats().parts_sent >= 4 && ImageReady(); }));
  Probe(*form_).TimerTimer();
  EXPECT_FALSE(Probe(*form_).ShownConnectionError().has_value());
  ExpectPatternShown(form_->grab().toImage());
  EXPECT_EQ(camera_.Stats().requests, 1u) << "ticks during the stream sent requests";

  form_->GetSession().SelectCam(1);
  ASSERT_TRUE(WaitUntil([&] { return camera_.Stats().open_requests == 0; }))
      << "the stream still runs";
  ASSERT_TRUE(WaitUntil([&] { return !form_->GetSession().Poller().Busy(); }));
  Probe(*form_).TimerTimer();
  ASSERT_TRUE(WaitUntil([&] { return Jpeg()->Width() == 32; })) << "the next camera never showed";
  EXPECT_EQ(*Jpeg()->Data(), snapshot);
  EXPECT_FALSE(Probe(*form_).ShownConnectionError().has_value());
}

// Counts the hand-overs (queued calls) the window receives.
class HandOverCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall)
      ++count;
    return false;
  }
  int count = 0;
};

// A camera sending tiny parts as fast as it can while the UI thread is busy:
// one hand-over at most waits for the window when it resumes, no part is
// decoded that it will not show, and the pictures go on afterwards.
TEST_F(PictureTest, AFloodOfPartsLeavesOneHandOverForTheBusyWindow) {
  CameraReply::Stream stream;
  stream.parts = {MakeTestJpeg(8, 8), MakeTestJpeg(8, 8, 70)};
  stream.interval = std::chrono::milliseconds(0);
  camera_.SetReply("/flood.mjpg", CameraReply::Mjpeg(stream));
  TMainForm& form = StartOnCamera("/flood.mjpg");
  ASSERT_TRUE(WaitUntil([&] { return form.GetSession().DevicesListed() && ImageReady(); }));

  // The UI thread runs no events while many parts arrive.
  SnapshotPoller& poller = form.GetSession().Poller();
  const SnapshotPoller::StreamCounters before = poller.Counters();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (poller.Counters().received < before.received + 2000 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const SnapshotPoller::StreamCounters during = poller.Counters();
  ASSERT_GE(during.received, before.received + 2000) << "the camera sent too little";
  EXPECT_LE(during.decoded - before.decoded, 1u) << "parts decoded that nobody was shown";

  HandOverCounter counter;
  form.installEventFilter(&counter);
  QCoreApplication::sendPostedEvents(&form, QEvent::MetaCall);
  form.removeEventFilter(&counter);
  EXPECT_EQ(counter.count, 1) << "hand-overs queued for the window";

  ASSERT_TRUE(WaitUntil([&] { return poller.Counters().decoded >= during.decoded + 5; }))
      << "the pictures stopped";
}

TEST_F(PictureTest, FailedDownloadKeepsThePictureAndShowsTextWithUrl) {
  camera_.QueueReply(CameraReply::Jpeg(MakeTestJpeg(64, 48)));
  camera_.SetReply("/snap.jpg", CameraReply::Status(404, "Not Found"));
  StartOnCamera("/snap.jpg");
  ASSERT_TRUE(WaitUntil([&] { return Probe(*form_).ShownConnectionError().has_value(); }));
  EXPECT_EQ(Probe(*form_).ShownConnectionError()->text, Probe(*form_).ConnectionErrorText());
  EXPECT_EQ(Probe(*form_).ShownConnectionError()->url.toStdString(), camera_.Url("/snap.jpg"));
  EXPECT_TRUE(ImageReady());
  // The old picture still shows away from the text.
  const QColor corner = form_->grab().toImage().pixelColor(290, 190);
  EXPECT_GT(corner.red(), 200);
  EXPECT_GT(corner.blue(), 200);
}

TEST_F(PictureTest, BodyThatIsNotAJpegClearsThePictureButKeepsIt) {
  camera_.QueueReply(CameraReply::Jpeg(MakeTestJpeg(64, 48)));
  camera_.SetReply("/snap.jpg", CameraReply::Html());
  StartOnCamera("/snap.jpg");
  ASSERT_TRUE(WaitUntil([&] { return camera_.Stats().requests >= 2 && !ImageReady(); }));
  ASSERT_TRUE(WaitUntil([&] { return Probe(*form_).ShownConnectionError().has_value(); }));
  EXPECT_EQ(Jpeg()->Width(), 64);  // still there for scaling and the server
  const QColor corner = form_->grab().toImage().pixelColor(290, 190);
  EXPECT_EQ(corner, form_->palette().button().color());
}

TEST_F(PictureTest, IndexWithoutCameraShowsTheTextAloneAndAsksNobody) {
  WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=50\nCURRENT_CAM=3\n");
  WriteFile(".lst", "[1]\nURL0=" + camera_.Url("/a") + "\nURL1=" + camera_.Url("/b") + "\n");
  Start().show();
  ASSERT_TRUE(WaitUntil([&] { return Probe(*form_).ShownConnectionError().has_value(); }));
  EXPECT_TRUE(Probe(*form_).ShownConnectionError()->url.isEmpty());
  EXPECT_EQ(camera_.Stats().connections, 0u);
}

TEST_F(PictureTest, NextTickWipesTheErrorText) {
  camera_.SetReply("/snap.jpg", CameraReply::Status(500, "Oops"));
  StartOnCamera("/snap.jpg");
  ASSERT_TRUE(WaitUntil([&] { return Probe(*form_).ShownConnectionError().has_value(); }));
  Probe(*form_).TimerTimer();
  EXPECT_FALSE(Probe(*form_).ShownConnectionError().has_value());
}

TEST_F(PictureTest, ClosingWhileACameraNeverAnswersEndsTheRunAndDropsIt) {
  camera_.SetReply("/snap.jpg", CameraReply::Stall());
  StartOnCamera("/snap.jpg");
  ASSERT_TRUE(WaitUntil([&] { return camera_.Stats().requests >= 1; }));
  ASSERT_TRUE(form_->close());
  form_.reset();  // returns once the stalled download is cancelled
  EXPECT_EQ(camera_.Stats().max_open_requests, 1u);
}

TEST_F(PictureTest, PasswordIsNeverDrawn) {
  camera_.SetReply("/snap.jpg", CameraReply::Status(404, "Not Found"));
  WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=50\n");
  WriteFile(".lst", "[1]\nURL0=" + camera_.Url("admin:s3cr%65t", "/snap.jpg") + "\nTXT0=Fake\n");
  Start().show();
  ASSERT_TRUE(WaitUntil([&] { return Probe(*form_).ShownConnectionError().has_value(); }));
  EXPECT_EQ(Probe(*form_).ShownConnectionError()->url.toStdString(),
            camera_.Url("admin:***", "/snap.jpg"));
  EXPECT_EQ(Probe(*form_).ShownConnectionError()->text, Probe(*form_).ConnectionErrorText());
}

// Points $XDG_CONFIG_HOME at a folder of the test while it lives.
class ConfigHome {
 public:
  explicit ConfigHome(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
      old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~ConfigHome() {
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(PictureTest, ChangedCertificateShowsItsOwnTextWithTheMaskedUrl) {
  FakeCamera https(0, SelfSignedIdentity());
  https.SetReply("/snap.jpg", CameraReply::Jpeg(MakeTestJpeg(64, 48)));
  const ConfigHome home(dir_ / "config");
  std::filesystem::create_directories(dir_ / "config" / "orvika");
  // Recorded with another key than the one the camera shows now.
  std::ofstream(dir_ / "config" / "orvika" / "known_cameras")
      << "127.0.0.1:" << https.Port() << " " << SelfSignedIdentity().pin << "\n";
  CopyDeliveredLanguageFile();
  WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=50\nLANG=RUS\n");
  WriteFile(".lst", "[1]\nURL0=" + https.Url("admin:s3cret", "/snap.jpg") + "\nTXT0=Yard\n");
  Start().show();
  ASSERT_TRUE(WaitUntil([&] { return Probe(*form_).ShownConnectionError().has_value(); }));
  EXPECT_EQ(Probe(*form_).ShownConnectionError()->text, QString("Сертификат камеры изменился"));
  EXPECT_EQ(Probe(*form_).ShownConnectionError()->url.toStdString(),
            https.Url("admin:***", "/snap.jpg"));
  EXPECT_EQ(https.Stats().requests, 0u);
  EXPECT_EQ(Profile(File(".lng")).ReadString("ENG", "CertificateChanged", ""),
            "The camera's certificate has changed");
}

}  // namespace
}  // namespace orvika::test
