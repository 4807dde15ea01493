// The camera finder in the main window, with the real finder against the
// fake ONVIF camera on loopback (in a network namespace of the test's own):
// found by its probe answer or looked up by its address, read with the
// credentials typed, added to the list and shown; and each way it fails,
// said in the window's language and adding nothing.

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/camera_url.h"
#include "fake_camera.h"
#include "fake_onvif_camera.h"
#include "fake_rtsp_camera.h"
#include "http_get.h"
#include "test_jpeg.h"
#include "ui/camera_finder_form.h"
#include "ui/video_window.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

class CameraFinderTest : public MainFormTest {
 protected:
  TMainForm& StartIn(const std::string& lang) {
    CopyDeliveredLanguageFile();
    WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=200\nLANG=" + lang + "\n");
    WriteFile(".lst", "[1]\nURL0=http://127.0.0.1:9/a\nTXT0=A\n");
    TMainForm& form = Start();
    form.show();
    return form;
  }

  // Opens the finder from the menu item, as the user does.
  TCameraFinderForm& Open() {
    Probe(*form_).FindCamsAction()->trigger();
    auto* finder = form_->findChild<TCameraFinderForm*>();
    EXPECT_NE(finder, nullptr);
    return *finder;
  }

  QString Text(const char* key) const { return QString::fromStdString(form_->Lang().LangStr(key)); }

  // Types the address and looks it up; true once the camera is listed and chosen.
  static bool LookUp(TCameraFinderForm& finder, const std::string& address) {
    finder.AddressEdit->setText(QString::fromStdString(address));
    finder.LookUpButton->click();
    return WaitUntil([&] { return finder.CameraList->currentItem() != nullptr; });
  }

  // Reads the chosen camera; true once it answered, either way.
  static bool Connect(TCameraFinderForm& finder, const QString& user, const QString& password) {
    finder.UserEdit->setText(user);
    finder.PasswordEdit->setText(password);
    finder.ConnectButton->click();
    return WaitUntil(
        [&] { return finder.OfferList->count() > 0 || !finder.FailureText().isEmpty(); });
  }

  static int RowEndingWith(const TCameraFinderForm& finder, const QString& end) {
    for (int row = 0; row < finder.OfferList->count(); ++row) {
      if (finder.OfferList->item(row)->text().endsWith(end))
        return row;
    }
    return -1;
  }
};

// Found only when looked up by its address, unless discoverable.
FakeOnvifOptions TwoProfiles(const std::string& stream_uri, const std::string& snapshot_uri,
                             bool discoverable = false) {
  FakeOnvifOptions options;
  options.discoverable = discoverable;
  options.profiles = {{"main", "Main stream", 1920, 1080, "H264", stream_uri, snapshot_uri},
                      {"sub", "Sub stream", 640, 360, "H264", stream_uri, ""}};
  return options;
}

// The whole way in the panel: the menu item opens the finder beside the
// panel, which stays usable and not topmost while it is open; the camera
// answering its probe is listed by name and model and address, read with the
// credentials typed, and its live stream added under its name, shown at once
// with the credentials in its URL; the panel is topmost again once the
// finder is gone. Then its snapshots the same way.
TEST_F(CameraFinderTest, AddsTheStreamOrSnapshotsReadAndShowsThem) {
  FakeRtspCamera rtsp(320, 240, "admin", "s:cret/1");
  FakeCamera http;
  http.SetReply("/snap.jpg", CameraReply::Jpeg(MakeTestJpeg(64, 48)));
  FakeOnvifOptions options = TwoProfiles(rtsp.Url(), http.Url("/snap.jpg"), true);
  options.password = "s:cret/1";
  FakeOnvifCamera camera(options);
  TMainForm& form = StartIn("ENG");
  EXPECT_EQ(Probe(form).FindCamsAction()->text(), "Find cameras...");
  ASSERT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  TCameraFinderForm& finder = Open();
  EXPECT_TRUE(finder.isVisible());
  EXPECT_FALSE(finder.isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // nothing blocks the panel
  EXPECT_EQ(finder.parentWidget(), &form);                // transient for the panel
  EXPECT_EQ(finder.windowTitle(), "Find cameras");
  EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(finder.BusyBar->isHidden());  // the search at opening runs
  // A second opening brings the same finder forward.
  Probe(form).FindCamsAction()->trigger();
  EXPECT_EQ(form.findChildren<TCameraFinderForm*>().size(), 1);

  ASSERT_TRUE(WaitUntil([&] { return finder.CameraList->currentItem() != nullptr; }));
  const QString port =
      QString::fromStdString(camera.DeviceServiceUrl()).section(':', 2).section('/', 0, 0);
  EXPECT_EQ(finder.CameraList->topLevelItemCount(), 1);
  EXPECT_EQ(finder.CameraList->currentItem()->text(0), "Office (FakeCam)");
  EXPECT_EQ(finder.CameraList->currentItem()->text(1), "127.0.0.1:" + port);
  EXPECT_EQ(camera.Requests("GetProfiles"), 0) << "nothing asked before the user picks it";
  EXPECT_EQ(finder.PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(finder.AddButton->isEnabled());

  ASSERT_TRUE(Connect(finder, "admin", "s:cret/1"));
  EXPECT_EQ(finder.FailureText(), "");
  // Two profiles: both live, the first with snapshots too.
  ASSERT_EQ(finder.OfferList->count(), 3);
  const int live = RowEndingWith(finder, ", live stream");
  ASSERT_GE(live, 0);
  EXPECT_EQ(finder.OfferList->item(live)->text(),
            QString::fromUtf8("1920×1080 H.264, live stream"));
  finder.OfferList->setCurrentRow(live);
  EXPECT_EQ(camera.Requests("GetStreamUri"), 2);
  finder.AddButton->click();

  Session& session = form.GetSession();
  ASSERT_TRUE(WaitUntil([&] { return form.findChild<TCameraFinderForm*>() == nullptr; }));
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  ASSERT_EQ(session.Cams().Count(), 2U);
  EXPECT_EQ(session.Cams().CamNames()[1], "Office — 1920×1080 H.264");
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kRtspCamera, 1}));
  EXPECT_TRUE(session.Cams().CamURLs()[1].starts_with("rtsp://admin:s%3Acret%2F1@127.0.0.1:"));
  EXPECT_TRUE(
      WaitUntil([&] { return Probe(form).FilterGraph1()->LatestFrame() != nullptr; }, 30000))
      << "the camera's stream, with the credentials the finder put in its URL";
  EXPECT_TRUE(Probe(form).CamListMenu()->actions()[1]->isChecked());

  // The snapshots: polled, not live.
  TCameraFinderForm& again = Open();
  ASSERT_TRUE(WaitUntil([&] { return again.CameraList->currentItem() != nullptr; }));
  ASSERT_TRUE(Connect(again, "admin", "s:cret/1"));
  const int snapshots = RowEndingWith(again, ", snapshots");
  ASSERT_GE(snapshots, 0);
  again.OfferList->setCurrentRow(snapshots);
  again.AddButton->click();
  ASSERT_EQ(session.Cams().Count(), 3U);
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kNetworkCamera, 2}));
  EXPECT_EQ(session.Cams().CamURLs()[2], http.Url("admin:s%3Acret%2F1", "/snap.jpg"));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(session.Shown().Picture().FImageLock);
    return session.Shown().Picture().FImageReady;
  }));

  // The list file holds a password now: only its owner may read it.
  ASSERT_TRUE(Close());
  EXPECT_EQ(std::filesystem::status(File(".lst")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

struct FailureCase {
  const char* name;
  const char* lang;
  enum class Peer { kCamera, kClosedPort, kPlainHttp } peer = Peer::kCamera;
  const char* password = "secret";  // what the user types
  int clock_offset = 0;             // the camera's clock minus ours, seconds
  const char* key = "";             // the text expected
  const char* shown = "";           // what it may say where a value goes in, space-separated
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class FinderFailureTest : public CameraFinderTest,
                          public ::testing::WithParamInterface<FailureCase> {};

// Each failure is said in the window's language, and nothing is offered or
// added.
TEST_P(FinderFailureTest, IsSaidAndAddsNothing) {
  const FailureCase& c = GetParam();
  FakeOnvifOptions options = TwoProfiles("rtsp://127.0.0.1:9/cam", "");
  options.clock_offset = std::chrono::seconds(c.clock_offset);
  FakeOnvifCamera camera(options);
  FakeCamera plain;
  plain.SetReply("/onvif/device_service", CameraReply::Html());
  TMainForm& form = StartIn(c.lang);
  TCameraFinderForm& finder = Open();

  std::string address = camera.DeviceServiceUrl();
  if (c.peer == FailureCase::Peer::kClosedPort)
    address = "http://127.0.0.1:" + std::to_string(FreePort()) + "/onvif/device_service";
  if (c.peer == FailureCase::Peer::kPlainHttp)
    address = plain.Url("/onvif/device_service");
  finder.AddressEdit->setText(QString::fromStdString(address));
  finder.LookUpButton->click();
  ASSERT_TRUE(WaitUntil([&] {
    return finder.CameraList->currentItem() != nullptr || !finder.FailureText().isEmpty();
  }));
  if (c.peer == FailureCase::Peer::kCamera) {
    ASSERT_TRUE(Connect(finder, "admin", c.password));
  }

  QStringList expected{Text(c.key)};
  if (*c.shown) {
    // The offset is read to the second from the camera's clock: a second
    // short or long is the measure, not a fault.
    ASSERT_TRUE(expected[0].contains("%1"));
    const QString text = expected.takeFirst();
    for (const QString& shown : QString(c.shown).split(' '))
      expected << QString(text).replace("%1", shown);
  }
  EXPECT_TRUE(expected.contains(finder.FailureText()))
      << finder.FailureText().toStdString() << " is none of " << expected.join(" | ").toStdString();
  EXPECT_FALSE(finder.FailureLabel->isHidden());
  EXPECT_EQ(finder.OfferList->count(), 0);
  EXPECT_FALSE(finder.AddButton->isEnabled());
  finder.AddButton->click();
  EXPECT_EQ(form.GetSession().Cams().Count(), 1U);
  EXPECT_TRUE(finder.isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FinderFailureTest,
    ::testing::Values(FailureCase{"WrongPassword", "ENG", FailureCase::Peer::kCamera, "wrong", 0,
                                  "FinderCredentialsRefused"},
                      FailureCase{"ClockAnHourAhead", "ENG", FailureCase::Peer::kCamera, "wrong",
                                  3600, "FinderClockOff", "0:59:59 1:00:00 1:00:01"},
                      FailureCase{"ClockBehindInRussian", "RUS", FailureCase::Peer::kCamera,
                                  "wrong", -5415, "FinderClockOff", "1:30:14 1:30:15 1:30:16"},
                      FailureCase{"Unreachable", "ENG", FailureCase::Peer::kClosedPort, "", 0,
                                  "FinderUnreachable"},
                      FailureCase{"NotOnvif", "ENG", FailureCase::Peer::kPlainHttp, "", 0,
                                  "FinderNotOnvif"}),
    [](const auto& info) { return std::string(info.param.name); });

// A camera whose clock is off but which takes the password is read all the
// same: the clock is said only where it is the likely cause of a refusal.
TEST_F(CameraFinderTest, ACameraWithItsClockOffIsReadWithTheRightPassword) {
  FakeOnvifOptions options = TwoProfiles("rtsp://127.0.0.1:9/cam", "");
  options.clock_offset = std::chrono::hours(1);
  FakeOnvifCamera camera(options);
  StartIn("ENG");
  TCameraFinderForm& finder = Open();
  ASSERT_TRUE(LookUp(finder, camera.DeviceServiceUrl()));
  ASSERT_TRUE(Connect(finder, "admin", "secret"));
  EXPECT_EQ(finder.FailureText(), "");
  EXPECT_EQ(finder.OfferList->count(), 2);
}

// What was read belongs to the camera and credentials it was read with:
// changing either drops the offers, so Add cannot list a password that was
// never accepted.
TEST_F(CameraFinderTest, ChangedCredentialsDropWhatWasRead) {
  FakeOnvifCamera camera(TwoProfiles("rtsp://127.0.0.1:9/cam", ""));
  StartIn("ENG");
  TCameraFinderForm& finder = Open();
  ASSERT_TRUE(LookUp(finder, camera.DeviceServiceUrl()));
  ASSERT_TRUE(Connect(finder, "admin", "secret"));
  ASSERT_TRUE(finder.AddButton->isEnabled());

  QTest::keyClick(finder.PasswordEdit, Qt::Key_X);
  EXPECT_EQ(finder.OfferList->count(), 0);
  EXPECT_FALSE(finder.AddButton->isEnabled());
  finder.AddButton->click();
  EXPECT_EQ(form_->GetSession().Cams().Count(), 1U);
}

// With no camera answering the probe, the finder says so; a camera looked up
// by its address is listed by that address (it has no scopes to be named
// from), chosen, and the text goes.
TEST_F(CameraFinderTest, NothingAnsweringIsSaidAndAnAddressIsLookedUp) {
  FakeOnvifCamera camera(TwoProfiles("rtsp://127.0.0.1:9/cam", ""));
  StartIn("ENG");
  TCameraFinderForm& finder = Open();
  EXPECT_FALSE(finder.BusyLabel->isHidden());
  EXPECT_EQ(finder.BusyLabel->text(), "Searching...");
  ASSERT_TRUE(WaitUntil([&] { return !finder.FailureText().isEmpty(); }));
  EXPECT_EQ(finder.FailureText(), "No camera answered");
  EXPECT_TRUE(finder.BusyBar->isHidden());
  EXPECT_FALSE(finder.ConnectButton->isEnabled());

  ASSERT_TRUE(LookUp(finder, camera.DeviceServiceUrl()));
  const QString address =
      QString::fromStdString(camera.DeviceServiceUrl()).section('/', 2, 2);  // 127.0.0.1:port
  EXPECT_EQ(finder.CameraList->currentItem()->text(0), address);
  EXPECT_EQ(finder.CameraList->currentItem()->text(1), address);
  ASSERT_TRUE(WaitUntil([&] { return finder.BusyBar->isHidden(); }));
  EXPECT_EQ(finder.FailureText(), "");
  EXPECT_TRUE(finder.ConnectButton->isEnabled());
}

// Search again asks anew: the list starts empty and fills with who answers;
// the sign shows while it looks, and a search that found someone says nothing.
TEST_F(CameraFinderTest, SearchAgainListsWhoAnswersAnew) {
  FakeOnvifCamera camera(TwoProfiles("rtsp://127.0.0.1:9/cam", "", true));
  StartIn("ENG");
  TCameraFinderForm& finder = Open();
  ASSERT_TRUE(WaitUntil([&] { return finder.CameraList->topLevelItemCount() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return finder.BusyBar->isHidden(); }));
  EXPECT_EQ(finder.FailureText(), "");
  const int probes = camera.Requests("Probe");
  EXPECT_GE(probes, 1);

  finder.SearchAgainButton->click();
  EXPECT_EQ(finder.CameraList->topLevelItemCount(), 0);
  EXPECT_FALSE(finder.BusyBar->isHidden());
  EXPECT_FALSE(finder.ConnectButton->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return finder.CameraList->topLevelItemCount() == 1; }));
  EXPECT_GT(camera.Requests("Probe"), probes);
  EXPECT_EQ(finder.CameraList->topLevelItem(0)->text(0), "Office (FakeCam)");
  ASSERT_TRUE(WaitUntil([&] { return finder.BusyBar->isHidden(); }));
  EXPECT_EQ(finder.FailureText(), "");
}

// What a replaced search posted before it was replaced, and the window has
// not yet run, is dropped: its end does not end the new search's sign.
TEST_F(CameraFinderTest, WhatAReplacedSearchPostedIsDropped) {
  FakeOnvifCamera camera(TwoProfiles("rtsp://127.0.0.1:9/cam", "", true));
  StartIn("ENG");
  TCameraFinderForm& finder = Open();
  // The first search answers and ends while the window runs nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(3600));
  finder.SearchAgainButton->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(finder.BusyBar->isHidden()) << "the old search's end ended the new one";
  ASSERT_TRUE(WaitUntil([&] { return finder.BusyBar->isHidden(); }));
  EXPECT_EQ(finder.CameraList->topLevelItemCount(), 1);
  EXPECT_EQ(finder.FailureText(), "");
}

// Every label of the finder as wide as its text in both delivered languages,
// no control over another, and the longest failure text whole in its place.
TEST_F(CameraFinderTest, LaidOutInBothLanguages) {
  for (const std::string lang : {"ENG", "RUS"}) {
    SCOPED_TRACE(lang);
    StartIn(lang);
    TCameraFinderForm& finder = Open();
    finder.AddressEdit->setText("10.0.0.1");
    finder.OfferList->addItem("x");
    const QList<QWidget*> controls = finder.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* a : controls) {
      if (a->isHidden())
        continue;
      if (const auto* label = qobject_cast<const QLabel*>(a); label && !label->wordWrap()) {
        EXPECT_GE(a->width(), a->sizeHint().width()) << label->text().toStdString();
        EXPECT_TRUE(a->toolTip().isEmpty()) << "elided: " << label->text().toStdString();
      }
      for (const QWidget* b : controls) {
        if (a != b && !b->isHidden()) {
          EXPECT_FALSE(a->geometry().intersects(b->geometry()))
              << a->metaObject()->className() << " over " << b->metaObject()->className();
        }
      }
    }
    onvif::FinderError clock{onvif::FinderFailure::kClockOff, std::chrono::hours(100), ""};
    const QString longest = finder.TextOf(clock);
    EXPECT_TRUE(longest.contains("100:00:00"));
    finder.FailureLabel->setText(longest);
    EXPECT_LE(finder.FailureLabel->heightForWidth(finder.FailureLabel->width()),
              finder.FailureLabel->height());
    EXPECT_LE(finder.FailureLabel->geometry().bottom(), finder.height());
    form_.reset();
  }
}

}  // namespace
}  // namespace orvika::test
