// One running copy per settings file: a later copy shows the first one's
// window instead of starting, handing over the tokens it was launched with,
// also when the two see different runtime folders.

#include "platform/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <ios>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/launch_tokens.h"
#include "core/unique_fd.h"
#include "scoped_env.h"
#include "ui_fixture.h"

namespace orvika {

// Readable tokens in test failures.
inline void PrintTo(const LaunchTokens& tokens, std::ostream* os) {
  *os << "{activation \"" << tokens.activation << "\", startup-id \"" << tokens.startup_id << "\"}";
}

}  // namespace orvika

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

// The shared name's address, as the kernel takes an abstract name: exactly
// its bytes.
struct SharedAddress {
  explicit SharedAddress(const std::string& name) {
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), std::min(name.size(), sizeof address.sun_path));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address); }
  sockaddr_un address{};
  socklen_t length = 0;
};

// A child process running body as another user ("nobody"); body's result is
// its exit code. The test process has other threads: body makes system
// calls only. The child is killed when this goes.
class AsAnotherUser {
 public:
  template <typename Body>
  explicit AsAnotherUser(Body body) : pid_(::fork()) {
    if (pid_ == 0) {
      // The raw call changes this thread alone, which is all the child has.
      if (::syscall(SYS_setresuid, 65534, 65534, 65534) != 0)
        ::_exit(90);
      ::_exit(body());
    }
  }
  AsAnotherUser(const AsAnotherUser&) = delete;
  AsAnotherUser& operator=(const AsAnotherUser&) = delete;
  ~AsAnotherUser() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  // The exit code once the child has ended.
  std::optional<int> Ended() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// Everything a socket holds now, without waiting.
std::string Drain(int fd) {
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
    text.append(chunk, static_cast<size_t>(n));
  return text;
}

// All a connection brings until its peer closes it.
std::string ReadToEnd(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<size_t>(n));
  return text;
}

class SingleInstanceTest : public MainFormTest {
 protected:
  // A copy using the fixture's settings file (or another one).
  std::unique_ptr<SingleInstance> Copy(const std::string& ini = "orvika.ini") {
    auto copy = std::make_unique<SingleInstance>(dir_ / ini);
    copy->OnShowRequested([this](const LaunchTokens& tokens) {
      ++shown_;
      tokens_.push_back(tokens);
    });
    return copy;
  }

  QString Path() const { return SingleInstance::SocketPath(dir_ / "orvika.ini"); }

  int shown_ = 0;
  std::vector<LaunchTokens> tokens_;  // of each show, in order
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

TEST_F(SingleInstanceTest, LaterCopyHandsOverTheTokensItWasLaunchedWith) {
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  const LaunchTokens both{"kwin-42_ab.c", "host-12-3-orvika_TIME98765"};
  EXPECT_FALSE(SingleInstance(dir_ / "orvika.ini").Claim(both));
  ASSERT_TRUE(WaitUntil([&] { return shown_ == 1; })) << shown_;
  EXPECT_EQ(tokens_.back(), both);
  EXPECT_FALSE(SingleInstance(dir_ / "orvika.ini").Claim());
  ASSERT_TRUE(WaitUntil([&] { return shown_ == 2; })) << shown_;
  EXPECT_EQ(tokens_.back(), LaunchTokens{});
}

TEST_F(SingleInstanceTest, RequestOpensWithTheLineEarlierVersionsReadAndCarriesOnlyUsableTokens) {
  struct Case {
    const char* name;
    LaunchTokens tokens;
    std::string request;
  };
  const std::string longest(kMaxLaunchToken, 'y');
  const Case cases[] = {
      {"none", {}, "show\n"},
      {"both",
       {"kwin-42_ab.c", "host-1-2_TIME3"},
       "show\nactivation kwin-42_ab.c\nstartup-id host-1-2_TIME3\n"},
      {"quotes and spaces",
       {"", "nemo-1-\"/opt/a b\"_TIME3"},
       "show\nstartup-id nemo-1-\"/opt/a b\"_TIME3\n"},
      {"the longest", {longest, ""}, "show\nactivation " + longest + "\n"},
      // A line end would start a line of its own.
      {"a line end", {"a\nstartup-id forged", ""}, "show\n"},
      {"too long", {std::string(kMaxLaunchToken + 1, 'x'), ""}, "show\n"},
      {"not ASCII", {"", "caf\xc3\xa9"}, "show\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The running copy stands in for an earlier version: it reads the bytes.
    ::unlink(QFile::encodeName(Path()).constData());
    const UniqueFd owner(::socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = AddressOf(Path());
    ASSERT_EQ(::bind(owner.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(owner.Get(), 4), 0);
    EXPECT_FALSE(SingleInstance(dir_ / "orvika.ini").Claim(c.tokens));
    const UniqueFd peer(::accept(owner.Get(), nullptr, nullptr));
    ASSERT_TRUE(peer);
    EXPECT_EQ(ReadToEnd(peer.Get()), c.request);
  }
  ::unlink(QFile::encodeName(Path()).constData());
}

TEST_F(SingleInstanceTest, TokenLinesCountWhenCompletePrintableAndBounded) {
  struct Case {
    const char* name;
    std::string sent;
    LaunchTokens tokens;
  };
  const std::string too_long(kMaxLaunchToken + 1, 'z');
  const Case cases[] = {
      {"an earlier version's request", "show\n", {}},
      {"both", "show\nactivation a-1\nstartup-id b_TIME2\n", {"a-1", "b_TIME2"}},
      {"in pieces", "show\nactiv|ation a-|1\nstartup-id b_TI|ME2\n", {"a-1", "b_TIME2"}},
      {"unknown kinds skipped", "show\ncolour blue\nactivation a-1\n", {"a-1", ""}},
      {"a control character", "show\nactivation a\x01z\nstartup-id b\n", {"", "b"}},
      {"too long", "show\nactivation " + too_long + "\nstartup-id b\n", {"", "b"}},
      {"empty", "show\nactivation \nstartup-id b\n", {"", "b"}},
      {"the first of two", "show\nactivation a-1\nactivation a-2\n", {"a-1", ""}},
      {"cut off before its line end", "show\nactivation a-1", {}},
  };
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = shown_;
    UniqueFd peer = Dial(Path());
    ASSERT_TRUE(peer);
    // '|' splits what is sent into writes a moment apart.
    for (size_t at = 0; at <= c.sent.size();) {
      const size_t end = std::min(c.sent.find('|', at), c.sent.size());
      const std::string piece = c.sent.substr(at, end - at);
      ASSERT_EQ(::send(peer.Get(), piece.data(), piece.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(piece.size()));
      WaitUntil([] { return false; }, 30);
      at = end + 1;
    }
    peer.Reset();
    ASSERT_TRUE(WaitUntil([&] { return shown_ == before + 1; })) << shown_;
    EXPECT_EQ(tokens_.back(), c.tokens);
  }
}

TEST_F(SingleInstanceTest, PeersThatStayAreLetGoWithinTheirLimits) {
  auto first = Copy();
  first->SetRequestTimeLimit(std::chrono::milliseconds(300));
  ASSERT_TRUE(first->Claim());

  // Silent: let go at the time limit, never shown.
  const UniqueFd silent = Dial(Path());
  ASSERT_TRUE(silent);
  EXPECT_TRUE(WaitUntil([&] { return ClosedByPeer(silent.Get()); }));
  WaitUntil([] { return false; }, 100);
  EXPECT_EQ(shown_, 0);

  // Asked to be shown, then stays: shown at the time limit with its tokens.
  const UniqueFd stays = Dial(Path());
  ASSERT_TRUE(stays);
  const std::string request = "show\nactivation a-1\n";
  ASSERT_EQ(::send(stays.Get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  EXPECT_TRUE(WaitUntil([&] { return ClosedByPeer(stays.Get()); }));
  ASSERT_EQ(shown_, 1);
  EXPECT_EQ(tokens_.back(), (LaunchTokens{"a-1", ""}));

  // More than any request holds: shown at once, not at a time limit.
  first->SetRequestTimeLimit(std::chrono::minutes(10));
  const UniqueFd floods = Dial(Path(), SOCK_NONBLOCK);
  ASSERT_TRUE(floods);
  const std::string flood = "show\nactivation a-2\n" + std::string(8000, 'x');
  ASSERT_GT(::send(floods.Get(), flood.data(), flood.size(), MSG_NOSIGNAL), 4000);
  EXPECT_TRUE(WaitUntil([&] { return shown_ == 2; })) << shown_;
  EXPECT_EQ(tokens_.back(), (LaunchTokens{"a-2", ""}));
  EXPECT_TRUE(WaitUntil([&] { return ClosedByPeer(floods.Get()); }));
}

TEST_F(SingleInstanceTest, CopiesWithDifferentRuntimeFoldersFindEachOther) {
  // Each start sees a private runtime folder of its own, as a start from
  // another login, a sandbox or a session without one would.
  const auto runtime = [this](const char* name) {
    const std::filesystem::path folder = dir_ / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder.string();
  };
  std::unique_ptr<SingleInstance> first;
  QString first_socket;
  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime("run-a"));
    first = Copy();
    ASSERT_TRUE(first->Claim());
    first_socket = Path();
  }
  ScopedEnv env("XDG_RUNTIME_DIR", runtime("run-b"));
  ASSERT_NE(Path(), first_socket);
  const LaunchTokens both{"xdg-1", "host-1-2_TIME3"};
  EXPECT_FALSE(SingleInstance(dir_ / "orvika.ini").Claim(both));
  ASSERT_TRUE(WaitUntil([&] { return shown_ == 1; })) << shown_;
  EXPECT_EQ(tokens_.back(), both);
  // Another settings file is another program.
  EXPECT_TRUE(Copy("other.ini")->Claim());
  // Once the first has ended, a start with the other folder runs, and is
  // found from the first one's folder.
  first.reset();
  auto next = Copy();
  EXPECT_TRUE(next->Claim());
  {
    ScopedEnv back("XDG_RUNTIME_DIR", runtime("run-a"));
    EXPECT_FALSE(SingleInstance(dir_ / "orvika.ini").Claim());
  }
  EXPECT_TRUE(WaitUntil([&] { return shown_ == 2; })) << shown_;
}

TEST_F(SingleInstanceTest, AnotherUsersSocketOnTheSharedNameIsNeitherAskedNorObeyed) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "acting as another user takes root";
  // Another user took the shared name first. It reports what each
  // connection brings, then '|'.
  int channel[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, channel), 0);
  const UniqueFd report(channel[0]), child_end(channel[1]);
  const SharedAddress address(SingleInstance::SharedName(dir_ / "orvika.ini"));
  AsAnotherUser squatter([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, address.Get(), address.length) != 0 || ::listen(fd, 8) != 0)
      return 1;
    ::write(child_end.Get(), "+", 1);
    for (;;) {
      const int peer = ::accept(fd, nullptr, nullptr);
      char chunk[256];
      for (ssize_t n; (n = ::read(peer, chunk, sizeof chunk)) > 0;)
        ::write(child_end.Get(), chunk, static_cast<size_t>(n));
      ::write(child_end.Get(), "|", 1);
      ::close(peer);
    }
  });
  ASSERT_TRUE(squatter.Started());
  std::string seen;
  ASSERT_TRUE(WaitUntil([&] { return (seen += Drain(report.Get())) == "+"; })) << seen;

  // The first copy is not fooled into ending, and runs.
  auto first = Copy();
  EXPECT_TRUE(first->Claim());
  EXPECT_TRUE(WaitUntil([&] { return (seen += Drain(report.Get())).size() >= 2; }));
  EXPECT_EQ(seen, "+|") << "the other user was sent a request";
  // Found through the runtime folder.
  EXPECT_FALSE(SingleInstance(dir_ / "orvika.ini").Claim());
  EXPECT_TRUE(WaitUntil([&] { return shown_ == 1; }));
}

TEST_F(SingleInstanceTest, AnotherUsersRequestOnTheSharedNameIsDropped) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "acting as another user takes root";
  auto first = Copy();
  ASSERT_TRUE(first->Claim());
  const SharedAddress address(SingleInstance::SharedName(dir_ / "orvika.ini"));
  AsAnotherUser asker([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, address.Get(), address.length) != 0)
      return 1;
    // The owner may drop us before the request is out: a refused send is
    // the same answer as a close.
    if (::send(fd, "show\n", 5, MSG_NOSIGNAL) != 5 || ::shutdown(fd, SHUT_WR) != 0)
      return errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN ? 0 : 2;
    // Closed without an answer (a reset: the request went unread).
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 20000) == 1 && ::read(fd, &byte, 1) <= 0 ? 0 : 3;
  });
  ASSERT_TRUE(asker.Started());
  ASSERT_TRUE(WaitUntil([&] { return asker.Ended().has_value(); }));
  EXPECT_EQ(asker.Ended(), 0);
  WaitUntil([] { return false; }, 200);
  EXPECT_EQ(shown_, 0);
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
