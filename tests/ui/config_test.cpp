// The options dialog: autostart, the broadcasting page driving a real server
// on loopback, and the about box.

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "core/lang.h"
#include "core/profile.h"
#include "http_get.h"
#include "media/jpeg_image.h"
#include "platform/autostart.h"
#include "test_jpeg.h"
#include "ui/about_box.h"
#include "ui/config_form.h"
#include "ui/error_box.h"
#include "ui/link_label.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

// Answers every message box that opens, remembering its text.
class MessageBoxAnswerer : public QObject {
 public:
  MessageBoxAnswerer() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        seen << box->windowTitle() + ": " + box->text();
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer_.start(5);
  }
  QStringList seen;

 private:
  QTimer timer_;
};

class ConfigTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
    autostart_ = std::make_unique<Autostart>(dir_ / "config");
  }
  void TearDown() override {
    dialog_.reset();
    MainFormTest::TearDown();
  }

  TConfigForm& Open(const std::string& settings = "") {
    CopyDeliveredLanguageFile();
    WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=0\n" + settings);
    Start();
    dialog_ = std::make_unique<TConfigForm>(*form_, *autostart_);
    dialog_->show();
    return *dialog_;
  }
  void ShowBroadcasting() { dialog_->PageControl->setCurrentWidget(dialog_->BroadcastingTabSheet); }

  void UsePicture(const std::vector<uint8_t>& jpeg) {
    JpegDecoder decoder;
    DecodeResult decoded = decoder.Decode(std::make_shared<const ByteBuffer>(jpeg));
    ASSERT_TRUE(decoded.image);
    std::lock_guard lock(form_->GetSession().Shown().Picture().FImageLock);
    form_->GetSession().Shown().Picture().FJpeg = decoded.image;
    form_->GetSession().Shown().Picture().FImageReady = true;
  }

  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<TConfigForm> dialog_;
};

TEST_F(ConfigTest, OpensOnTheMainPageInTheCurrentLanguage) {
  TConfigForm& dialog = Open("LANG=RUS\n");
  EXPECT_EQ(dialog.PageControl->currentWidget(), dialog.MainTabSheet);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Настройки..."));
  EXPECT_EQ(dialog.PageControl->tabText(1), QString::fromUtf8("Трансляция"));
  EXPECT_EQ(dialog.Label1->text(), "URL:");
  // Nothing on the broadcasting page has run yet.
  EXPECT_TRUE(dialog.PortEdit->text().isEmpty());
}

TEST_F(ConfigTest, PortEntriesOutsideTheRangeAreRefused) {
  MessageBoxAnswerer answers;
  TConfigForm& dialog = Open("HttpPort=4000\n");
  ShowBroadcasting();
  EXPECT_EQ(dialog.PortEdit->text(), "4000");
  EXPECT_EQ(form_->DefaultPort(), 4000);
  for (const char* refused : {"9", "65535", "0", "-1", "", "abc"}) {
    answers.seen.clear();
    dialog.PortEdit->setText(refused);
    EXPECT_EQ(answers.seen, QStringList{"Orvika: Not allowed port number"}) << refused;
    EXPECT_EQ(form_->DefaultPort(), 4000) << refused;
    EXPECT_FALSE(form_->IsBroadcasting());
    EXPECT_TRUE(dialog.URLEdit->text().endsWith(":4000/image1.jpg")) << refused;
  }
  for (int accepted : {10, 65534}) {
    answers.seen.clear();
    dialog.PortEdit->setText(QString::number(accepted));
    EXPECT_TRUE(answers.seen.isEmpty());
    EXPECT_EQ(form_->DefaultPort(), accepted);
  }
}

TEST_F(ConfigTest, TypingAPortRestartsAnActiveServerOnIt) {
  MessageBoxAnswerer answers;
  const uint16_t first = FreePort();
  TConfigForm& dialog = Open("HttpPort=" + std::to_string(first) + "\nBroadcastingEnable=1\n");
  UsePicture(MakeTestJpeg(32, 24));
  ASSERT_TRUE(form_->IsBroadcasting());
  ShowBroadcasting();  // the first showing restarts it on the same port
  EXPECT_TRUE(dialog.BrcCheckBox->isChecked());
  EXPECT_EQ(HttpGet(first, "/image1.jpg").status, 200);

  const uint16_t target = FreePort();
  const QString digits = QString::number(target);
  dialog.PortEdit->clear();  // the empty field is refused
  EXPECT_EQ(answers.seen.size(), 1);
  dialog.PortEdit->setText(digits.left(digits.size() - 1));
  QTest::keyClicks(dialog.PortEdit, digits.right(1));
  EXPECT_EQ(form_->DefaultPort(), target);
  EXPECT_TRUE(form_->IsBroadcasting());
  EXPECT_EQ(HttpGet(target, "/image1.jpg").status, 200);
  EXPECT_FALSE(HttpGet(first, "/image1.jpg").connected);
  EXPECT_EQ(dialog.URLLabel->text(), dialog.URLEdit->text());
  EXPECT_TRUE(dialog.URLEdit->text().endsWith(":" + digits + "/image1.jpg"));
}

TEST_F(ConfigTest, InactiveServerOnlyStoresThePortUntilEnabled) {
  TConfigForm& dialog = Open();
  UsePicture(MakeTestJpeg(32, 24));
  ShowBroadcasting();
  EXPECT_FALSE(dialog.BrcCheckBox->isChecked());
  const uint16_t port = FreePort();
  dialog.PortEdit->setText(QString::number(port));
  EXPECT_FALSE(form_->IsBroadcasting());
  EXPECT_FALSE(HttpGet(port, "/image1.jpg").connected);
  dialog.BrcCheckBox->click();
  ASSERT_TRUE(form_->IsBroadcasting());
  EXPECT_EQ(HttpGet(port, "/image1.jpg").status, 200);
  dialog.BrcCheckBox->click();
  EXPECT_FALSE(form_->IsBroadcasting());
}

TEST_F(ConfigTest, ImageNameChangesWhereThePictureIsServed) {
  const uint16_t port = FreePort();
  TConfigForm& dialog = Open("HttpPort=" + std::to_string(port) + "\nBroadcastingEnable=1\n");
  const std::vector<uint8_t> jpeg = MakeTestJpeg(32, 24);
  UsePicture(jpeg);
  ShowBroadcasting();
  dialog.ImageNameEdit->setText("cam 1.jpg");
  EXPECT_EQ(form_->HttpImageName(), "cam 1.jpg");
  EXPECT_TRUE(dialog.URLEdit->text().endsWith(":" + QString::number(port) + "/cam 1.jpg"));
  const HttpAnswer renamed = HttpGet(port, "/cam%201.jpg");
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body, std::string(jpeg.begin(), jpeg.end()));
  EXPECT_TRUE(HttpGet(port, "/image1.jpg").body.empty());
  dialog.ImageNameEdit->clear();
  EXPECT_TRUE(dialog.URLEdit->text().endsWith("/"));
  EXPECT_EQ(HttpGet(port, "/").body.size(), jpeg.size());
}

TEST_F(ConfigTest, StreamAddressIsShownBesideTheSnapshotsAndOpensOnClick) {
  TConfigForm& dialog = Open("LANG=RUS\nHttpPort=4000\n");
  ShowBroadcasting();
  EXPECT_EQ(dialog.StreamLabel->text(), QString::fromUtf8("Видеопоток:"));
  const QString snapshot = dialog.URLEdit->text();
  ASSERT_TRUE(snapshot.endsWith(":4000/image1.jpg")) << snapshot.toStdString();
  EXPECT_TRUE(dialog.StreamURLLabel->isVisible());
  EXPECT_EQ(dialog.StreamURLLabel->text(), snapshot.chopped(4) + ".mjpg");

  QDesktopServices::setUrlHandler("http", &urls_, "open");
  QTest::mouseClick(dialog.StreamURLLabel, Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("http");
  ASSERT_EQ(urls_.opened.size(), 1);
  EXPECT_EQ(urls_.opened[0].port(), 4000);
  EXPECT_EQ(urls_.opened[0].path(), "/image1.mjpg");

  // It follows the name, and goes when the name leaves no stream.
  dialog.ImageNameEdit->setText("cam");
  EXPECT_TRUE(dialog.StreamURLLabel->text().endsWith(":4000/cam.mjpg"));
  dialog.ImageNameEdit->setText("live.mjpg");
  EXPECT_FALSE(dialog.StreamURLLabel->isVisible());
  EXPECT_FALSE(dialog.StreamLabel->isVisible());
  EXPECT_TRUE(dialog.StreamURLLabel->text().isEmpty());
  dialog.ImageNameEdit->setText("image1.jpg");
  EXPECT_TRUE(dialog.StreamURLLabel->isVisible());

  // The addresses other tools are set up with, while an image name is set.
  EXPECT_TRUE(dialog.ToolURLsText->isVisible());
  EXPECT_EQ(dialog.ToolURLsText->text(), "/?action=snapshot   /?action=stream");
  EXPECT_EQ(dialog.ToolURLsLabel->text(), "Также:");  // the fixture's language
  dialog.ImageNameEdit->setText("");
  EXPECT_FALSE(dialog.ToolURLsText->isVisible());
  EXPECT_FALSE(dialog.ToolURLsLabel->isVisible());
  dialog.ImageNameEdit->setText("image1.jpg");

  // Its label is a text of the language file in both languages.
  Profile lng(std::filesystem::path(ORVIKA_DATA_DIR) / "orvika.lng");
  EXPECT_EQ(lng.ReadString("ENG", "ConfigStreamURL", ""), "Live stream:");
  EXPECT_EQ(lng.ReadString("RUS", "ConfigStreamURL", ""), "Видеопоток:");
  EXPECT_EQ(lng.ReadString("ENG", "ConfigToolURLs", ""), "Also at:");
  EXPECT_EQ(lng.ReadString("RUS", "ConfigToolURLs", ""), "Также:");
}

TEST_F(ConfigTest, StartFailureOnATakenPortIsShownAndLeavesTheServerOff) {
  const uint16_t port = FreePort();
  TConfigForm& dialog = Open("HttpPort=" + std::to_string(port) + "\n");
  ShowBroadcasting();
  {
    // Someone else takes the port.
    TMainForm other(dir_ / "orvika");
    other.SetDefaultPort(port);
    other.SetBroadcasting(true);
    dialog.BrcCheckBox->click();
  }
  EXPECT_EQ(errors_, QStringList{"Could not bind socket. Address and port are already in use."});
  EXPECT_FALSE(form_->IsBroadcasting());
  EXPECT_TRUE(dialog.BrcCheckBox->isChecked());
}

TEST_F(ConfigTest, StoredPortTooLongForTheBoxIsRefusedWhole) {
  MessageBoxAnswerer answers;
  TConfigForm& dialog = Open("HttpPort=100000\n");
  ShowBroadcasting();
  // Not cut to 10000 and applied: refused like any port out of range.
  EXPECT_EQ(answers.seen, QStringList{"Orvika: Not allowed port number"});
  EXPECT_EQ(form_->DefaultPort(), 100000);
  EXPECT_FALSE(form_->IsBroadcasting());
  ASSERT_TRUE(Close());
  EXPECT_EQ(Profile(File(".ini")).ReadString("Main", "HttpPort", ""), "100000");
  // Typing stays limited to five characters.
  dialog.PortEdit->clear();
  QTest::keyClicks(dialog.PortEdit, "123456");
  EXPECT_EQ(dialog.PortEdit->text(), "12345");
  // A paste that fits is taken; one too long is refused whole, not cut to
  // five characters.
  dialog.PortEdit->clear();
  QGuiApplication::clipboard()->setText("8085");
  dialog.PortEdit->paste();
  EXPECT_EQ(dialog.PortEdit->text(), "8085");
  answers.seen.clear();
  QGuiApplication::clipboard()->setText("808412");
  dialog.PortEdit->selectAll();
  dialog.PortEdit->paste();
  EXPECT_EQ(dialog.PortEdit->text(), "8085");
  EXPECT_EQ(form_->DefaultPort(), 8085);
  EXPECT_TRUE(answers.seen.isEmpty());
}

TEST_F(ConfigTest, EscapeDoesNotCloseTheDialog) {
  TConfigForm& dialog = Open();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  QTest::keyClick(dialog.PageControl, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  dialog.close();  // the close button still closes it
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ConfigTest, RestoringAMinimisedDialogDoesNotRunTheShowHandlerAgain) {
  MessageBoxAnswerer answers;
  TConfigForm& dialog = Open("HttpPort=4000\n");
  ShowBroadcasting();
  dialog.PortEdit->setText("abc");  // refused; the page keeps the text
  ASSERT_EQ(answers.seen.size(), 1);
  dialog.showMinimized();
  QCoreApplication::processEvents();
  dialog.showNormal();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.PortEdit->text(), "abc");
  EXPECT_EQ(answers.seen.size(), 1);
  // Picking the page again is a showing.
  dialog.PageControl->setCurrentWidget(dialog.MainTabSheet);
  ShowBroadcasting();
  EXPECT_EQ(dialog.PortEdit->text(), "4000");
}

TEST_F(ConfigTest, AutostartFollowsTheEntry) {
  // None: unchecked and nothing written.
  TConfigForm& dialog = Open();
  EXPECT_FALSE(dialog.AutostartCBX->isChecked());
  EXPECT_FALSE(std::filesystem::exists(autostart_->EntryPath()));
  // Check: created with this program; uncheck: deleted; again: nothing.
  dialog.AutostartCBX->click();
  ASSERT_TRUE(std::filesystem::exists(autostart_->EntryPath()));
  dialog.AutostartCBX->click();
  EXPECT_FALSE(std::filesystem::exists(autostart_->EntryPath()));
  autostart_->Remove();
  EXPECT_TRUE(errors_.isEmpty());

  // Present with another path: checked, and rewritten with ours.
  autostart_->Write("/somewhere/else/orvika");
  dialog_ = std::make_unique<TConfigForm>(*form_, *autostart_);
  EXPECT_TRUE(dialog_->AutostartCBX->isChecked());
  std::ifstream in(autostart_->EntryPath());
  const std::string entry((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(entry.find(QCoreApplication::applicationFilePath().toStdString()), std::string::npos);
}

TEST_F(ConfigTest, AutostartWriteFailureIsShownAndTheBoxStaysChecked) {
  TConfigForm& dialog = Open();
  std::filesystem::remove_all(autostart_->EntryPath().parent_path());
  std::ofstream(autostart_->EntryPath().parent_path()) << "a file, not a folder";
  dialog.AutostartCBX->click();
  EXPECT_EQ(errors_, QStringList{"Failed to set data for 'Orvika'"});
  EXPECT_TRUE(dialog.AutostartCBX->isChecked());
}

TEST_F(ConfigTest, AboutBoxIsTheSameInEveryLanguageAndOnlyEnterOrOkCloseIt) {
  CopyDeliveredLanguageFile();
  WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=0\nLANG=RUS\n");
  Start();
  TAboutBox box(form_.get());
  EXPECT_EQ(box.windowTitle(), "About");
  EXPECT_EQ(box.Label1->text(), "Orvika");
  EXPECT_EQ(box.Label2->text(), "1.2");
  EXPECT_EQ(box.size(), QSize(298, 213));
  EXPECT_FALSE(box.Label4->text().contains("://"));
  box.show();
  QTest::keyClick(&box, Qt::Key_Escape);
  EXPECT_TRUE(box.isVisible());
  box.Label4Click();  // no handler for web pages: nothing happens, no message
  EXPECT_TRUE(box.isVisible());
  EXPECT_TRUE(errors_.isEmpty());
  QDesktopServices::setUrlHandler("https", &urls_, "open");
  box.Label4Click();
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(urls_.opened.size(), 1);
  EXPECT_EQ(urls_.opened[0].host(), box.Label4->text().section('/', 0, 0));
  QTest::keyClick(&box, Qt::Key_Return);
  EXPECT_FALSE(box.isVisible());
}

}  // namespace
}  // namespace orvika::test
