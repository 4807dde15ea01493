#include "platform/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

namespace orvika {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectTimeout{2000};
constexpr std::chrono::milliseconds kRequestTimeLimit{10000};
// Between a copy's bind of the shared name and its listen, a dial is refused.
constexpr std::chrono::milliseconds kSharedRetryStep{10};
constexpr int kClaimLockMs = 10000;
// The first line, as every version sends it; an older copy reads only this.
constexpr std::string_view kShow = "show\n";
constexpr size_t kMaxFirstLine = 64;
// The lines after it: "<kind> <token>\n", one per token the later copy was
// started with. Unknown kinds are skipped, so later versions may add some.
// A request holds the first line and two token lines, each with its kind.
constexpr std::string_view kActivation = "activation ";
constexpr std::string_view kStartupId = "startup-id ";
constexpr size_t kMaxRequest = kMaxFirstLine + 2 * (16 + kMaxLaunchToken);
// How long accepting rests after an error such as running out of
// descriptors: the listener stays readable, and retrying at once would spin.
constexpr int kAcceptPauseMs = 1000;

std::string RequestFor(const LaunchTokens& tokens) {
  std::string request(kShow);
  if (IsUsableLaunchToken(tokens.activation))
    request.append(kActivation).append(tokens.activation).append("\n");
  if (IsUsableLaunchToken(tokens.startup_id))
    request.append(kStartupId).append(tokens.startup_id).append("\n");
  return request;
}

// Takes the token of one line after the first, when it is one we know.
void ReadTokenLine(std::string_view line, LaunchTokens& tokens) {
  auto take = [line](std::string_view kind, std::string& token) {
    if (!line.starts_with(kind) || !token.empty())
      return;
    const std::string_view value = line.substr(kind.size());
    if (IsUsableLaunchToken(value))
      token = value;
  };
  take(kActivation, tokens.activation);
  take(kStartupId, tokens.startup_id);
}

bool IsThisUser(int fd) {
  const std::optional<uid_t> uid = PeerUid(fd);
  return uid && *uid == ::geteuid();
}

// One later copy's connection. The first line must be "show"; the token
// lines after it count once the peer closes, or when the time limit passes.
// A peer that leaves or runs out of time before its first line ends, sends
// another first line or more than kMaxFirstLine bytes without a line end,
// is closed without a show.
class Request : public QObject {
 public:
  Request(UniqueFd fd, std::chrono::milliseconds time_limit,
          std::function<void(const LaunchTokens&)> on_show, QObject* parent)
      : QObject(parent),
        fd_(std::move(fd)),
        notifier_(fd_.Get(), QSocketNotifier::Read),
        on_show_(std::move(on_show)) {
    connect(&notifier_, &QSocketNotifier::activated, this, &Request::Read);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Request::Finish);
    timer_.start(time_limit);
  }

 private:
  void Read() {
    char chunk[kMaxRequest + 1];
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), chunk, kMaxRequest + 1 - received_);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
      if (n <= 0)
        return Finish();
      received_ += static_cast<size_t>(n);
      pending_.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string_view line = std::string_view(pending_).substr(0, end + 1);
        if (!show_) {
          if (line != kShow)
            return Finish();
          show_ = true;
        } else {
          ReadTokenLine(line.substr(0, end), tokens_);
        }
        pending_.erase(0, end + 1);
      }
      if (!show_ && pending_.size() > kMaxFirstLine)
        return Finish();
      if (received_ > kMaxRequest)
        return Finish();
    }
  }

  void Finish() {
    notifier_.setEnabled(false);  // before its descriptor closes
    timer_.stop();
    fd_.Reset();
    deleteLater();
    if (show_)
      on_show_(tokens_);
  }

  UniqueFd fd_;
  QSocketNotifier notifier_;
  QTimer timer_;
  size_t received_ = 0;
  std::string pending_;  // bytes after the last complete line
  bool show_ = false;    // the first line was "show"
  LaunchTokens tokens_;
  std::function<void(const LaunchTokens&)> on_show_;
};

QString SettingsKey(const std::filesystem::path& settings) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(settings, ec);
  if (ec)
    full = std::filesystem::absolute(settings, ec);
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(full.string()),
                                                   QCryptographicHash::Sha256);
  return QString::fromLatin1(hash.toHex().left(16));
}

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& settings, QObject* parent)
    : QObject(parent),
      path_(SocketPath(settings)),
      socket_file_(QFile::encodeName(path_).toStdString()),
      shared_name_(SharedName(settings)),
      request_time_limit_(kRequestTimeLimit) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::SocketPath(const std::filesystem::path& settings) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty())
    folder = QDir::tempPath();
  return folder + QLatin1String("/orvika-") + SettingsKey(settings);
}

std::string SingleInstance::SharedName(const std::filesystem::path& settings) {
  return std::string(1, '\0') + "orvika-" + std::to_string(::geteuid()) + "-" +
         SettingsKey(settings).toStdString();
}

bool SingleInstance::Claim(const LaunchTokens& tokens) {
  const std::string request = RequestFor(tokens);
  // Two copies started together must not both find no one and both listen:
  // the check and the listen happen under a lock. A lock left by a crashed
  // copy is taken over (its process is gone).
  QLockFile lock(path_ + QLatin1String(".lock"));
  const bool locked = lock.tryLock(kClaimLockMs);
  if (AskRunningCopy(request))
    return false;
  if (!locked)
    qWarning("Could not lock %s; going on", qPrintable(lock.fileName()));
  // Starts with other runtime folders share neither that socket nor the
  // lock; the shared name is both for them: one socket alone can hold it.
  int error = 0;
  if (shared_listener_.ListenAbstract(shared_name_, error)) {
    Watch(shared_listener_, shared_accepting_);
  } else {
    if (error == EADDRINUSE && AskAtSharedName(request))
      return false;
    // Another user's socket, or a copy that does not answer: this copy runs,
    // found only through its runtime folder.
    qWarning("Cannot listen on the shared name %s: %s", shared_name_.c_str() + 1,
             std::strerror(error));
  }
  // Nobody answers: whatever is there is a crashed copy's socket, which
  // listening replaces.
  if (!listener_.Listen(socket_file_, error)) {
    // A copy that cannot listen still runs; it just cannot be found.
    qWarning("Cannot listen on %s: %s", qPrintable(path_), std::strerror(error));
    return true;
  }
  Watch(listener_, accepting_);
  return true;
}

bool SingleInstance::AskRunningCopy(const std::string& request) {
  const UniqueFd socket = ConnectLocal(socket_file_, kConnectTimeout);
  if (!socket || !IsThisUser(socket.Get()))
    return false;
  // A copy answered, so one runs; the request itself is best effort.
  WriteAll(socket.Get(), request, kConnectTimeout);
  return true;
}

bool SingleInstance::AskAtSharedName(const std::string& request) {
  // The holder may be a copy between its bind and its listen: a refused dial
  // is tried again for a while.
  const auto deadline = Clock::now() + kConnectTimeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    if (const UniqueFd socket = ConnectLocal(shared_name_, left)) {
      // Anyone may hold an abstract name; only this user's copy is asked.
      if (!IsThisUser(socket.Get()))
        return false;
      WriteAll(socket.Get(), request, kConnectTimeout);
      return true;
    }
    std::this_thread::sleep_for(std::min(left, kSharedRetryStep));
  }
}

void SingleInstance::Watch(LocalListener& listener, std::unique_ptr<QSocketNotifier>& notifier) {
  notifier = std::make_unique<QSocketNotifier>(listener.Fd(), QSocketNotifier::Read);
  QSocketNotifier* watching = notifier.get();
  connect(watching, &QSocketNotifier::activated, this,
          [this, &listener, watching] { Accept(listener, *watching); });
}

void SingleInstance::Accept(LocalListener& listener, QSocketNotifier& notifier) {
  for (;;) {
    LocalListener::Accepted accepted = listener.Accept();
    if (accepted.fd) {
      // Other users can reach the shared name; their requests are dropped.
      if (!IsThisUser(accepted.fd.Get()))
        continue;
      // Owned by this object, as Qt parents own their children.
      new Request(
          std::move(accepted.fd), request_time_limit_,
          [this](const LaunchTokens& tokens) {
            if (on_show_)
              on_show_(tokens);
          },
          this);
      continue;
    }
    if (accepted.error == EAGAIN)
      return;
    qWarning("Cannot accept on %s: %s", qPrintable(path_), std::strerror(accepted.error));
    notifier.setEnabled(false);
    QTimer::singleShot(kAcceptPauseMs, &notifier, [&notifier] { notifier.setEnabled(true); });
    return;
  }
}

}  // namespace orvika
