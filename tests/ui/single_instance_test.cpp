// One running copy per settings file: a later copy shows the first one's
// window instead of starting.

#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFileInfo>
#include <cstring>
#include <memory>

#include "ui_fixture.h"

namespace orvika::test {
namespace {

class SingleInstanceTest : public MainFormTest {
 protected:
  // A copy using the fixture's settings file (or another one).
  std::unique_ptr<SingleInstance> Copy(const std::string& ini = "orvika.ini") {
    auto copy = std::make_unique<SingleInstance>(dir_ / ini);
    copy->OnShowRequested([this] { ++shown_; });
    return copy;
  }

  int shown_ = 0;
};

TEST_F(SingleInstanceTest, LaterCopyOfTheSameSettingsIsRefusedAndShowsTheFirst) {
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  // The same file written another way is the same settings file.
  std::filesystem::create_directories(dir_ / "sub");
  SingleInstance second(dir_ / "sub" / ".." / "orvika.ini");
  EXPECT_FALSE(second.Claim());
  EXPECT_TRUE(WaitUntil([&] { return shown_ == 1; })) << shown_;
  SingleInstance third(dir_ / "orvika.ini");
  EXPECT_FALSE(third.Claim());
  EXPECT_TRUE(WaitUntil([&] { return shown_ == 2; })) << shown_;
}

TEST_F(SingleInstanceTest, OtherSettingsFilesRunSideBySide) {
  auto first = Copy();
  auto other = Copy("other.ini");
  EXPECT_TRUE(first->Claim());
  EXPECT_TRUE(other->Claim());
  EXPECT_NE(SingleInstance::SocketPath(dir_ / "orvika.ini"),
            SingleInstance::SocketPath(dir_ / "other.ini"));
  WaitUntil([] { return false; }, 200);
  EXPECT_EQ(shown_, 0);
}

TEST_F(SingleInstanceTest, NextCopyRunsOnceTheFirstHasEnded) {
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  first.reset();
  auto next = Copy();
  EXPECT_TRUE(next->Claim());
  EXPECT_FALSE(Copy()->Claim());
  EXPECT_TRUE(WaitUntil([&] { return shown_ == 1; }));
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedCopyIsTakenOver) {
  // A bound socket nobody listens on any more, as a killed copy leaves it.
  const QString path = SingleInstance::SocketPath(dir_ / "orvika.ini");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = path.toLocal8Bit();
  ASSERT_LT(static_cast<size_t>(name.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, name.constData(), name.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(path));

  auto first = Copy();
  EXPECT_TRUE(first->Claim());
  EXPECT_FALSE(Copy()->Claim());
  EXPECT_TRUE(WaitUntil([&] { return shown_ == 1; }));
}

TEST_F(SingleInstanceTest, WindowComesBackFromTheTrayAndFromMinimised) {
  WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=0\n");
  TMainForm& form = Start();
  form.show();
  Probe(form).SetTrayIcon(1);  // as "Hide in the tray" does where there is a tray
  form.hide();
  ASSERT_TRUE(Probe(form).InTray());
  form.BringToFront();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(Probe(form).InTray());

  form.showMinimized();
  ASSERT_TRUE(WaitUntil([&] { return form.isMinimized(); }));
  form.BringToFront();
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.isMinimized());
}

}  // namespace
}  // namespace orvika::test
