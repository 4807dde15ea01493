// The start-up and close sequences, driven from fixture files.

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "core/profile.h"
#include "ui/app_icon.h"
#include "ui/interval_timer.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

// Gives the texts of the checked actions in menu order. Comparing the whole result with a
// one-element list proves two things at once: the expected item is marked and no other one is.
std::vector<QString> CheckedItems(QMenu* menu) {
  std::vector<QString> checked;
  for (QAction* item : menu->actions()) {
    if (item->isChecked())
      checked.push_back(item->text());
  }
  return checked;
}

using StartupTest = MainFormTest;

// Neither settings nor camera list exists beforehand, so the values checked here are built-in
// defaults: a 200 ms interval, for example, which also has to mark the R200 item of the refresh
// menu.
TEST_F(StartupTest, FirstStartWithoutFilesUsesDefaultsAndOpensTheEnglishPageOnce) {
  TMainForm& form = Start();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("; ").toStdString();
  EXPECT_EQ(form.geometry(), QRect(0, 0, 300, 200));
  EXPECT_EQ(Probe(form).Timer()->Interval(), 200);
  EXPECT_TRUE(Probe(form).Timer()->Ticking());
  EXPECT_EQ(CheckedItems(Probe(form).RefreshMenu()),
            std::vector<QString>{Probe(form).R200()->text()});
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 0);
  EXPECT_TRUE(form.GetSession().Cams().CamURLs().empty());
  ASSERT_EQ(urls_.opened.size(), 1);
  EXPECT_EQ(urls_.opened[0],
            QUrl::fromLocalFile(QString::fromStdString((dir_ / "install_en.html").string())));
  // Read before the window is closed, so the flag must reach the disk during the start itself and
  // not wait for the save at close.
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "ShowHtml", "?"), "0");

  ASSERT_TRUE(Close());
  Profile ini(File(".ini"));
  // Values are compared as the text stored in the file. The fallback "<missing>" differs from each
  // expected value, so a key that was never written fails instead of passing as a default.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"WindowWidth", "300"},  {"WindowHeight", "200"},
      {"WindowPosY", "0"},     {"WindowPosX", "0"},
      {"CURRENT_CAM", "0"},    {"LANG", "ENG"},
      {"IntervalInMs", "200"}, {"BroadcastingEnable", "0"},
      {"HttpPort", "8084"},    {"HttpImageName", "image1.jpg"},
      {"ShowHtml", "0"}};
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(ini.ReadString("Main", key, "<missing>"), value) << key;
  }
  // Nothing to save and nothing to delete: no camera list file appears.
  EXPECT_FALSE(std::filesystem::exists(File(".lst")));

  // The second start does not open the page again.
  form_.reset();
  // This start reads the settings the first close saved, ShowHtml=0 among them. The list of opened
  // pages carries over from the first window, so a count still at 1 means nothing was opened this
  // time.
  Start();
  EXPECT_EQ(urls_.opened.size(), 1);
}

TEST_F(StartupTest, WindowCarriesTheProgramsIconOnceEventsRun) {
  TMainForm& form = Start();
  QCoreApplication::processEvents();
  ASSERT_FALSE(form.windowIcon().isNull());
  // QIcon has no equality operator, so both icons are rendered at the same size and their pixels
  // compared.
  EXPECT_EQ(form.windowIcon().pixmap(48, 48).toImage(), AppIcon().pixmap(48, 48).toImage());
}

TEST_F(StartupTest, RestoresEverySettingAndWritesItBackAtClose) {
  CopyDeliveredLanguageFile();
  // Carries a comment line, CRLF line ends, an unknown key and an order unlike the one the close
  // uses, so that the comparison after the close can tell an edit in place from a file written
  // afresh.
  WriteFile(".ini",
            "; my settings\r\n[Main]\r\nLANG=RUS\r\nIntervalInMs=1000\r\nWindowPosX=40\r\n"
            "WindowPosY=30\r\nWindowWidth=320\r\nWindowHeight=240\r\nCURRENT_CAM=2\r\n"
            "HttpImageName=cam.jpg\r\nHttpPort=9000\r\nBroadcastingEnable=1\r\nShowHtml=0\r\n"
            "Unknown=kept\r\n");
  // Camera numbers start at zero: CURRENT_CAM=2 stands for the third entry, whose title TXT2 is
  // the "Gate" expected to be marked in the camera menu.
  WriteFile(".lst",
            "[1]\nURL0=http://127.0.0.1:9/a\nTXT0=Door\nURL1=http://127.0.0.1:9/b\n"
            "TXT1=Yard\nURL2=http://127.0.0.1:9/c\nTXT2=Gate\n");
  TMainForm& form = Start();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("; ").toStdString();
  EXPECT_TRUE(urls_.opened.isEmpty());
  EXPECT_EQ(form.geometry(), QRect(40, 30, 320, 240));
  EXPECT_EQ(Probe(form).Timer()->Interval(), 1000);
  EXPECT_EQ(CheckedItems(Probe(form).RefreshMenu()),
            std::vector<QString>{Probe(form).R1000()->text()});
  EXPECT_EQ(Probe(form).ExitAction()->text(), QString::fromUtf8("Выход"));
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 2);
  EXPECT_EQ(CheckedItems(Probe(form).CamListMenu()), std::vector<QString>{"Gate"});

  // Changes exactly four saved values: position 40,30 becomes 50,60 and size 320x240 becomes
  // 400x300. Everything else in the file has to come back as it was.
  form.move(50, 60);
  form.resize(400, 300);
  ASSERT_TRUE(Close());
  const std::string ini = ReadFile(".ini");
  // The full text is compared rather than single keys, because a lost comment, reordered keys,
  // changed line ends or a dropped "Unknown" entry would not show up in a lookup by key.
  EXPECT_EQ(ini,
            "; my settings\r\n[Main]\r\nLANG=RUS\r\nIntervalInMs=1000\r\nWindowPosX=50\r\n"
            "WindowPosY=60\r\nWindowWidth=400\r\nWindowHeight=300\r\nCURRENT_CAM=2\r\n"
            "HttpImageName=cam.jpg\r\nHttpPort=9000\r\nBroadcastingEnable=1\r\nShowHtml=0\r\n"
            "Unknown=kept\r\n");
  Profile lst(File(".lst"));
  EXPECT_EQ(lst.ReadString("1", "TXT2", ""), "Gate");
}

// A file holding none of the saved keys gets them appended in the close's own
// order, which is not the order the start reads them in.
TEST_F(StartupTest, CloseAppendsTheSavedKeysInItsFixedOrder) {
  // ShowHtml is already present, so it stays in first place and the other ten keys follow it. It
  // also keeps the first-run page from opening.
  WriteFile(".ini", "[Main]\r\nShowHtml=0\r\n");
  Start();
  ASSERT_TRUE(Close());
  EXPECT_EQ(ReadFile(".ini"),
            "[Main]\r\nShowHtml=0\r\nWindowWidth=300\r\nWindowHeight=200\r\nWindowPosY=0\r\n"
            "WindowPosX=0\r\nCURRENT_CAM=0\r\nLANG=ENG\r\nIntervalInMs=200\r\n"
            "BroadcastingEnable=0\r\nHttpPort=8084\r\nHttpImageName=image1.jpg\r\n");
}

struct EdgeCase {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  const char* mainSection;  // lines of section "Main"
  int interval;
  // Compared with the decimal text of the marked action's data, so the one-second item is written
  // "1000".
  const char* checkedRefresh;  // object name of the marked item, "" for none
  bool pageOpened;
  // End of the opened address; looked at only when pageOpened is true.
  const char* page;
  // Just the keys that matter to the case; others in the saved file are not checked.
  std::vector<std::pair<const char*, const char*>> afterClose;
};

class StartupEdgeCaseTest : public MainFormTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(StartupEdgeCaseTest, StartsAndClosesAsExpected) {
  const EdgeCase& c = GetParam();
  CopyDeliveredLanguageFile();
  WriteFile(".ini", std::string("[Main]\n") + c.mainSection);
  TMainForm& form = Start();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("; ").toStdString();
  EXPECT_EQ(Probe(form).Timer()->Interval(), c.interval);
  // An interval of zero means a timer that does not run, not one that fires without pause.
  EXPECT_EQ(Probe(form).Timer()->Ticking(), c.interval > 0);
  std::vector<QString> checked;
  // Asks the four actions themselves and collects each marked one, so two marks at once fail the
  // comparison as well.
  for (QAction* item :
       {Probe(form).R200(), Probe(form).R1000(), Probe(form).R6000(), Probe(form).R12000()}) {
    if (item->isChecked())
      checked.push_back(QString::number(item->data().toInt()));
  }
  // An empty string has to turn into an empty list; a list holding one empty string would never
  // equal "nothing marked".
  EXPECT_EQ(checked, std::string(c.checkedRefresh).empty()
                         ? std::vector<QString>{}
                         : std::vector<QString>{QString(c.checkedRefresh)});
  // Has to be an ASSERT: the next check reads element 0, which does not exist if no page was
  // opened.
  ASSERT_EQ(urls_.opened.size(), c.pageOpened ? 1 : 0);
  if (c.pageOpened) {
    EXPECT_TRUE(urls_.opened[0].toString().endsWith(c.page));
  }
  ASSERT_TRUE(Close());
  Profile ini(File(".ini"));
  for (const auto& [key, value] : c.afterClose) {
    EXPECT_EQ(ini.ReadString("Main", key, "<missing>"), value) << key;
  }
}

// Language codes match by exact case: "rus" gets the English page yet is saved back unchanged.
// Hexadecimal is read, 0x3E8 being 3*256 + 14*16 + 8 = 1000, and written back in decimal. An
// interval such as 500 is used although no menu item is marked for it. Text that is no number
// gives the default: "abc" becomes port 8084, and "yes" opens the page and is then saved as 0,
// whereas 2 opens nothing and stays 2.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartupEdgeCaseTest,
    ::testing::Values(
        EdgeCase{"LangInLowerCase",
                 "LANG=rus\n",
                 200,
                 "200",
                 true,
                 "/install_en.html",
                 {{"LANG", "rus"}, {"ShowHtml", "0"}}},
        EdgeCase{"LangRus", "LANG=RUS\n", 200, "200", true, "/install.html", {{"LANG", "RUS"}}},
        EdgeCase{"IntervalZero",
                 "IntervalInMs=0\nShowHtml=0\n",
                 0,
                 "",
                 false,
                 "",
                 {{"IntervalInMs", "0"}}},
        EdgeCase{"IntervalHex",
                 "IntervalInMs=0x3E8\nShowHtml=0\n",
                 1000,
                 "1000",
                 false,
                 "",
                 {{"IntervalInMs", "1000"}}},
        EdgeCase{"IntervalOffMenu",
                 "IntervalInMs=500\nShowHtml=0\n",
                 500,
                 "",
                 false,
                 "",
                 {{"IntervalInMs", "500"}}},
        EdgeCase{"ShowHtmlTwo", "ShowHtml=2\n", 200, "200", false, "", {{"ShowHtml", "2"}}},
        EdgeCase{"ShowHtmlText",
                 "ShowHtml=yes\n",
                 200,
                 "200",
                 true,
                 "/install_en.html",
                 {{"ShowHtml", "0"}}},
        EdgeCase{"PortNotANumber",
                 "HttpPort=abc\nShowHtml=0\n",
                 200,
                 "200",
                 false,
                 "",
                 {{"HttpPort", "8084"}}},
        EdgeCase{"CamOutOfRange",
                 "CURRENT_CAM=7\nShowHtml=0\n",
                 200,
                 "200",
                 false,
                 "",
                 {{"CURRENT_CAM", "7"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// With three cameras the valid numbers are 0 to 2. A 7 is neither clamped nor reset to 0; it
// simply matches no menu item.
TEST_F(StartupTest, CameraIndexPastTheListIsKeptAndChecksNothing) {
  WriteFile(".ini", "[Main]\nCURRENT_CAM=7\nShowHtml=0\n");
  WriteFile(".lst",
            "[1]\nURL0=http://a/\nTXT0=A\nURL1=http://b/\nTXT1=B\nURL2=http://c/\nTXT2=C\n");
  TMainForm& form = Start();
  EXPECT_EQ(form.GetSession().GetCurrentCam(), 7);
  EXPECT_EQ(CheckedItems(Probe(form).CamListMenu()), std::vector<QString>{});
}

TEST_F(StartupTest, FailedWriteAtCloseIsShownAndKeepsTheWindowOpen) {
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  Start();
  // A folder where the settings file should be makes every write fail.
  std::filesystem::remove(File(".ini"));
  // Done after the start, so the settings were read from a real file and only the save at close
  // meets the folder.
  std::filesystem::create_directory(File(".ini"));
  // A window that was never shown is invisible anyway; without this the visibility check at the
  // end could not tell a refused close from a completed one.
  form_->show();
  EXPECT_FALSE(Close());
  ASSERT_EQ(errors_.size(), 1);
  // One message for the whole close, not one for each key that could not be written.
  EXPECT_EQ(errors_[0].toStdString(), "Unable to write to " + File(".ini").string());
  EXPECT_TRUE(form_->isVisible());
}

// The user mends the cause and keeps working: what was changed since the
// failed close is saved by the next one.
TEST_F(StartupTest, AfterAFailedSaveTheNextCloseSavesAgain) {
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  WriteFile(".lst", "[1]\nURL0=http://a/\nTXT0=A\n");
  TMainForm& form = Start();
  std::filesystem::remove(File(".ini"));
  std::filesystem::create_directory(File(".ini"));
  form.show();
  EXPECT_FALSE(Close());
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(form.isVisible());

  // The folder is still empty, so a plain remove is enough to make room for a proper file.
  std::filesystem::remove(File(".ini"));
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  // Changed after the failed close, so finding 1000 in the file later proves that the second save
  // takes current values and not those gathered the first time.
  Probe(form).R1000()->trigger();
  Probe(form).ExitAction()->trigger();
  // Still the one error from the failed close: the second attempt adds none.
  EXPECT_EQ(errors_.size(), 1) << errors_.join("; ").toStdString();
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(Probe(form).Timer()->Ticking());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "IntervalInMs", ""), "1000");
  EXPECT_EQ(Profile(File(".lst")).ReadString("1", "URL0", ""), "http://a/");
}

// Still failing at the next close: the error is shown again and the program
// ends as asked, rather than keep a window the user cannot close.
TEST_F(StartupTest, ASecondFailedSaveInARowIsShownAndEndsTheProgram) {
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  TMainForm& form = Start();
  std::filesystem::remove(File(".ini"));
  std::filesystem::create_directory(File(".ini"));
  form.show();
  Probe(form).ExitAction()->trigger();
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(form.isVisible());
  // The refused close must leave the window working, with its refresh timer running.
  EXPECT_TRUE(Probe(form).Timer()->Ticking());
  // The folder is still in the way, so this is the second failure in a row, and this time the
  // window closes in spite of it.
  Probe(form).ExitAction()->trigger();
  ASSERT_EQ(errors_.size(), 2) << "the save is tried again";
  EXPECT_EQ(errors_[1].toStdString(), "Unable to write to " + File(".ini").string());
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(Probe(form).Timer()->Ticking());
}

TEST_F(StartupTest, ReadOnlySettingsFilesAreNotReplaced) {
  const std::string ini = "[Main]\nShowHtml=0\nWindowWidth=320\n";
  const std::string lst = "[1]\nURL0=http://a/\nTXT0=A\n";
  WriteFile(".ini", ini);
  WriteFile(".lst", lst);
  TMainForm& form = Start();
  // Makes the window differ from the stored width of 320, so a save that got through would alter
  // the file and be noticed.
  form.resize(400, 250);
  for (const char* ext : {".ini", ".lst"}) {
    // This replaces the mode, leaving no write permission. On POSIX systems that alone would not
    // stop a program that writes a new file and renames it over the old one, since renaming
    // depends on the folder's permissions; hence the contents are compared below.
    std::filesystem::permissions(File(ext), std::filesystem::perms::owner_read);
  }
  form.show();
  EXPECT_FALSE(Close());
  // Only the settings file is reported although both are locked: the failure there ends the save
  // before the camera list gets a message of its own.
  EXPECT_EQ(errors_,
            QStringList{QString::fromStdString("Unable to write to " + File(".ini").string())});
  EXPECT_EQ(ReadFile(".ini"), ini);
  EXPECT_EQ(ReadFile(".lst"), lst);

  // Only the camera list locked: the settings are saved, the list is not.
  std::filesystem::permissions(
      File(".ini"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A fresh window on the same files has no failed save behind it, so its close is refused. The
  // first window would be at its second failure in a row and would close.
  TMainForm second(dir_ / "orvika");
  EXPECT_FALSE(second.close());
  EXPECT_EQ(errors_.size(), 2);
  EXPECT_EQ(errors_.back().toStdString(), "Unable to write to " + File(".lst").string());
  EXPECT_EQ(ReadFile(".lst"), lst);
}

TEST_F(StartupTest, FailingCreationStepIsShownAndLeavesAUsableWindow) {
  // The settings file is a folder: reads give defaults, the first-run page
  // write fails, and that error is shown.
  std::filesystem::create_directory(File(".ini"));
  TMainForm& form = Start();
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_EQ(errors_[0].toStdString(), "Unable to write to " + File(".ini").string());
  // The failed write does not cost the window its default geometry or its running timer.
  EXPECT_EQ(form.geometry(), QRect(0, 0, 300, 200));
  EXPECT_TRUE(Probe(form).Timer()->Ticking());
}

TEST_F(StartupTest, ExitCommandClosesSavesAndStopsTheTimer) {
  WriteFile(".ini", "[Main]\nShowHtml=0\n");
  TMainForm& form = Start();
  form.show();
  Probe(form).ExitAction()->trigger();
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(Probe(form).Timer()->Ticking());
  // The file held no width before, so this value can only come from the save that Exit sets off.
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "WindowWidth", ""), "300");
  EXPECT_EQ(Probe(form).ExitAction()->shortcut(), QKeySequence("Ctrl+X"));
}

}  // namespace
}  // namespace orvika::test
