#include "platform/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace orvika {
namespace {

using Clock = std::chrono::steady_clock;

// How often a connect retries while a busy listener's queue is full: the
// kernel gives no readiness event for room in another socket's queue.
constexpr std::chrono::milliseconds kRetryStep{10};

bool IsAbstract(const std::string& path) {
  return !path.empty() && path[0] == '\0';
}

// The address and its length: a file name is NUL-terminated, an abstract
// name is exactly its bytes.
bool MakeAddress(const std::string& path, sockaddr_un& address, socklen_t& length) {
  address = {};
  address.sun_family = AF_UNIX;
  const size_t room = sizeof(address.sun_path) - (IsAbstract(path) ? 0 : 1);
  if (path.empty() || path.size() > room)
    return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  length = IsAbstract(path) ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())
                            : static_cast<socklen_t>(sizeof address);
  return true;
}

UniqueFd NewSocket(int flags) {
  return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
}

int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Removes a private folder and what was bound in it, on every way out.
class BindFolder {
 public:
  explicit BindFolder(std::string folder) : folder_(std::move(folder)) {}
  BindFolder(const BindFolder&) = delete;
  BindFolder& operator=(const BindFolder&) = delete;
  ~BindFolder() {
    ::unlink(Socket().c_str());
    ::rmdir(folder_.c_str());
  }
  std::string Socket() const { return folder_ + "/s"; }

 private:
  std::string folder_;
};

}  // namespace

LocalListener::~LocalListener() {
  if (!fd_)
    return;
  fd_.Reset();
  if (path_.empty())
    return;  // an abstract name goes with its socket
  // A later copy may have replaced the file; that one is not ours to remove.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
}

bool LocalListener::Listen(const std::string& path, int& error) {
  // A socket file takes its mode from the umask at bind time, so others
  // could connect before a chmod. Bound in a folder only this user can
  // enter, then renamed into place, it is never open to them; the rename
  // also replaces a socket left by a crashed copy in one step.
  std::vector<char> folder_name(path.begin(), path.end());
  const char kSuffix[] = ".XXXXXX";
  folder_name.insert(folder_name.end(), kSuffix, kSuffix + sizeof kSuffix);
  if (!::mkdtemp(folder_name.data())) {
    error = errno;
    return false;
  }
  const BindFolder folder(folder_name.data());
  const std::string bound = folder.Socket();
  sockaddr_un address;
  socklen_t length = 0;
  if (path.size() >= sizeof address.sun_path || !MakeAddress(bound, address, length)) {
    error = ENAMETOOLONG;
    return false;
  }
  UniqueFd fd = NewSocket(SOCK_NONBLOCK);
  struct stat st {};
  if (!fd || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::chmod(bound.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd.Get(), SOMAXCONN) != 0 ||
      ::lstat(bound.c_str(), &st) != 0 || ::rename(bound.c_str(), path.c_str()) != 0) {
    error = errno;
    return false;
  }
  fd_ = std::move(fd);
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

bool LocalListener::ListenAbstract(const std::string& name, int& error) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!IsAbstract(name) || !MakeAddress(name, address, length)) {
    error = EINVAL;
    return false;
  }
  UniqueFd fd = NewSocket(SOCK_NONBLOCK);
  if (!fd || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd.Get(), SOMAXCONN) != 0) {
    error = errno;
    return false;
  }
  fd_ = std::move(fd);
  path_.clear();
  return true;
}

LocalListener::Accepted LocalListener::Accept() const {
  Accepted accepted;
  int fd;
  do
    fd = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    accepted.error = errno == EWOULDBLOCK ? EAGAIN : errno;
  accepted.fd.Reset(fd);
  return accepted;
}

UniqueFd ConnectLocal(const std::string& path, std::chrono::milliseconds timeout) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!MakeAddress(path, address, length))
    return {};
  UniqueFd fd = NewSocket(SOCK_NONBLOCK);
  if (!fd)
    return {};
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0)
      return fd;
    if (errno == EINTR)
      continue;
    if (errno == EINPROGRESS) {
      pollfd p{fd.Get(), POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      if (::poll(&p, 1, Remaining(deadline)) == 1 &&
          ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
        return fd;
      return {};
    }
    // EAGAIN: the listener's queue is full. Anything else: nobody listens.
    if (errno != EAGAIN || Remaining(deadline) == 0)
      return {};
    ::poll(nullptr, 0, std::min<int>(Remaining(deadline), kRetryStep.count()));
  }
}

std::optional<uid_t> PeerUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

bool WriteAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, Remaining(deadline)) != 1)
      return false;
  }
  return true;
}

}  // namespace orvika
