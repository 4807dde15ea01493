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

namespace orvika {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{2000};
constexpr int kClaimLockMs = 10000;
constexpr size_t kMaxRequest = 64;
constexpr std::string_view kShow = "show\n";
// How long accepting rests after an error such as running out of
// descriptors: the listener stays readable, and retrying at once would spin.
constexpr int kAcceptPauseMs = 1000;

// One later copy's connection. It reads one line and closes; a peer that
// leaves, or sends more than kMaxRequest bytes without a line end, is closed
// without one.
class Request : public QObject {
 public:
  Request(UniqueFd fd, std::function<void()> on_show, QObject* parent)
      : QObject(parent),
        fd_(std::move(fd)),
        notifier_(fd_.Get(), QSocketNotifier::Read),
        on_show_(std::move(on_show)) {
    connect(&notifier_, &QSocketNotifier::activated, this, &Request::Read);
  }

 private:
  void Read() {
    char chunk[kMaxRequest + 1];
    for (;;) {
      const ssize_t n = ::read(fd_.Get(), chunk, sizeof chunk - line_.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
      if (n <= 0)
        return Finish(false);
      line_.append(chunk, static_cast<size_t>(n));
      const size_t end = line_.find('\n');
      if (end != std::string::npos)
        return Finish(std::string_view(line_).substr(0, end + 1) == kShow);
      if (line_.size() > kMaxRequest)
        return Finish(false);
    }
  }

  void Finish(bool show) {
    notifier_.setEnabled(false);  // before its descriptor closes
    fd_.Reset();
    deleteLater();
    if (show)
      on_show_();
  }

  UniqueFd fd_;
  QSocketNotifier notifier_;
  std::string line_;
  std::function<void()> on_show_;
};

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& settings, QObject* parent)
    : QObject(parent),
      path_(SocketPath(settings)),
      socket_file_(QFile::encodeName(path_).toStdString()) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::SocketPath(const std::filesystem::path& settings) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(settings, ec);
  if (ec)
    full = std::filesystem::absolute(settings, ec);
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(full.string()),
                                                   QCryptographicHash::Sha256);
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty())
    folder = QDir::tempPath();
  return folder + QLatin1String("/orvika-") + QString::fromLatin1(hash.toHex().left(16));
}

bool SingleInstance::Claim() {
  // Two copies started together must not both find no one and both listen:
  // the check and the listen happen under a lock. A lock left by a crashed
  // copy is taken over (its process is gone).
  QLockFile lock(path_ + QLatin1String(".lock"));
  const bool locked = lock.tryLock(kClaimLockMs);
  if (AskRunningCopy())
    return false;
  if (!locked)
    qWarning("Could not lock %s; going on", qPrintable(lock.fileName()));
  // Nobody answers: whatever is there is a crashed copy's socket, which
  // listening replaces.
  int error = 0;
  if (!listener_.Listen(socket_file_, error)) {
    // A copy that cannot listen still runs; it just cannot be found.
    qWarning("Cannot listen on %s: %s", qPrintable(path_), std::strerror(error));
    return true;
  }
  accepting_ = std::make_unique<QSocketNotifier>(listener_.Fd(), QSocketNotifier::Read);
  connect(accepting_.get(), &QSocketNotifier::activated, this, &SingleInstance::Accept);
  return true;
}

bool SingleInstance::AskRunningCopy() {
  const UniqueFd socket = ConnectLocal(socket_file_, kConnectTimeout);
  if (!socket)
    return false;
  // A copy answered, so one runs; the request itself is best effort.
  WriteAll(socket.Get(), kShow, kConnectTimeout);
  return true;
}

void SingleInstance::Accept() {
  for (;;) {
    LocalListener::Accepted accepted = listener_.Accept();
    if (accepted.fd) {
      // Owned by this object, as Qt parents own their children.
      new Request(
          std::move(accepted.fd),
          [this] {
            if (on_show_)
              on_show_();
          },
          this);
      continue;
    }
    if (accepted.error == EAGAIN)
      return;
    qWarning("Cannot accept on %s: %s", qPrintable(path_), std::strerror(accepted.error));
    accepting_->setEnabled(false);
    QTimer::singleShot(kAcceptPauseMs, this, [this] { accepting_->setEnabled(true); });
    return;
  }
}

}  // namespace orvika
