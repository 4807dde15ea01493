// One running copy per settings file: a later copy shows the first one's
// window instead of starting.

#include "platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ios>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

sockaddr_un AddressOf(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = path.toLocal8Bit();
  EXPECT_LT(static_cast<size_t>(name.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, name.constData(),
              std::min(sizeof(address.sun_path) - 1, static_cast<size_t>(name.size())));
  return address;
}

// A raw client of the socket at path, connected; flags as for socket().
UniqueFd Dial(const QString& path, int flags = 0) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | flags, 0));
  const sockaddr_un address = AddressOf(path);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    fd.Reset();
  return fd;
}

// True once the other end of a connection has closed it.
bool ClosedByPeer(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The sockets this process holds open.
int OpenSockets() {
  int count = 0;
  std::error_code ec;
  for (const auto& link : std::filesystem::directory_iterator("/proc/self/fd", ec))
    count += std::filesystem::read_symlink(link.path(), ec).string().rfind("socket:[", 0) == 0;
  return count;
}

// The files beside a socket path that carry its name: the socket itself, its
// lock, anything bound on the way.
QStringList FilesNamedLike(const QString& path) {
  const QFileInfo info(path);
  return QDir(info.path())
      .entryList({info.fileName() + QLatin1Char('*')},
                 QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

class SingleInstanceTest : public MainFormTest {
 protected:
  // A copy using the fixture's settings file (or another one).
  std::unique_ptr<SingleInstance> Copy(const std::string& ini = "orvika.ini") {
    auto copy = std::make_unique<SingleInstance>(dir_ / ini);
    copy->OnShowRequested([this] { ++shown_; });
    return copy;
  }

  QString Path() const { return SingleInstance::SocketPath(dir_ / "orvika.ini"); }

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

TEST_F(SingleInstanceTest, SocketFileIsForThisUserOnly) {
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(Path()).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << st.st_mode;
  EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(SingleInstanceTest, OwnerRemovesItsSocketFileWhenItEnds) {
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  // Only the socket: neither the lock nor anything bound on the way stays.
  EXPECT_EQ(FilesNamedLike(Path()), QStringList{QFileInfo(Path()).fileName()});
  first.reset();
  EXPECT_EQ(FilesNamedLike(Path()), QStringList{});
}

TEST_F(SingleInstanceTest, OwnerLeavesASocketThatReplacedItsOwnAlone) {
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  // Another copy put its own socket there meanwhile.
  ASSERT_EQ(::unlink(QFile::encodeName(Path()).constData()), 0);
  const UniqueFd other(::socket(AF_UNIX, SOCK_STREAM, 0));
  const sockaddr_un address = AddressOf(Path());
  ASSERT_EQ(::bind(other.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  first.reset();
  EXPECT_TRUE(QFileInfo::exists(Path()));
  ::unlink(QFile::encodeName(Path()).constData());
}

TEST_F(SingleInstanceTest, SilentLongAndWrongRequestsAreClosedAndALaterCopyIsStillShown) {
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  const int sockets = OpenSockets();

  UniqueFd silent = Dial(Path());
  UniqueFd too_long = Dial(Path());
  UniqueFd wrong = Dial(Path());
  UniqueFd partial = Dial(Path());
  ASSERT_TRUE(silent && too_long && wrong && partial);
  const std::string no_line_end(200, 'x');
  ASSERT_EQ(::write(too_long.Get(), no_line_end.data(), no_line_end.size()),
            static_cast<ssize_t>(no_line_end.size()));
  ASSERT_EQ(::write(wrong.Get(), "hide\n", 5), 5);
  ASSERT_EQ(::write(partial.Get(), "sho", 3), 3);
  partial.Reset();  // leaves without a line end

  // The silent one still holds its connection; a later copy is answered.
  SingleInstance later(dir_ / "orvika.ini");
  EXPECT_FALSE(later.Claim());
  EXPECT_TRUE(WaitUntil([&] { return shown_ == 1; })) << shown_;
  EXPECT_TRUE(WaitUntil([&] { return ClosedByPeer(too_long.Get()); }));
  EXPECT_TRUE(WaitUntil([&] { return ClosedByPeer(wrong.Get()); }));
  EXPECT_FALSE(ClosedByPeer(silent.Get()));
  EXPECT_EQ(shown_, 1);

  // Once every client has gone, the owner holds no connection of theirs.
  silent.Reset();
  too_long.Reset();
  wrong.Reset();
  EXPECT_TRUE(WaitUntil([&] { return OpenSockets() == sockets; }))
      << OpenSockets() << " sockets open, " << sockets << " before";
}

TEST_F(SingleInstanceTest, LaterCopyWaitsForRoomInABusyOwnersQueueAndAsksForShow) {
  // An owner that is busy for a moment: its queue is full when the later
  // copy comes, and it accepts a little later, on its own thread.
  const UniqueFd owner(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
  const sockaddr_un address = AddressOf(Path());
  ASSERT_EQ(::bind(owner.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(owner.Get(), 0), 0);
  for (int queued = 0; Dial(Path(), SOCK_NONBLOCK); ++queued)  // closed, still queued
    ASSERT_LT(queued, 100) << "the queue never filled";

  std::string request;
  std::thread busy([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (request.empty() && std::chrono::steady_clock::now() < deadline) {
      const UniqueFd peer(::accept(owner.Get(), nullptr, nullptr));
      if (!peer) {
        pollfd p{owner.Get(), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      char chunk[64];
      for (ssize_t n; (n = ::read(peer.Get(), chunk, sizeof chunk)) > 0;)
        request.append(chunk, static_cast<size_t>(n));
    }
  });
  SingleInstance later(dir_ / "orvika.ini");
  const bool claimed = later.Claim();
  busy.join();
  EXPECT_FALSE(claimed);
  EXPECT_EQ(request, "show\n");
}

TEST_F(SingleInstanceTest, OwnerWhoseQueueStaysFullIsTakenOverAfterTheTimeout) {
  // A hung copy: it listens, never accepts, and its queue is full.
  const UniqueFd hung(::socket(AF_UNIX, SOCK_STREAM, 0));
  const sockaddr_un address = AddressOf(Path());
  ASSERT_EQ(::bind(hung.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(hung.Get(), 0), 0);
  std::vector<UniqueFd> queued;
  for (;;) {
    UniqueFd fd = Dial(Path(), SOCK_NONBLOCK);
    if (!fd)
      break;
    queued.push_back(std::move(fd));
    ASSERT_LT(queued.size(), 100u) << "the queue never filled";
  }
  ASSERT_FALSE(queued.empty());

  const auto start = std::chrono::steady_clock::now();
  auto next = Copy();
  EXPECT_TRUE(next->Claim());
  // A bound on a hang, not a speed check: the wait is 2 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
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
