#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace orvika {
namespace {

constexpr int kConnectMs = 2000;
constexpr int kClaimLockMs = 10000;
constexpr qint64 kMaxRequest = 64;
const QByteArray kShow = "show\n";

}  // namespace

SingleInstance::SingleInstance(const std::filesystem::path& settings, QObject* parent)
    : QObject(parent), FPath(SocketPath(settings)), FServer(new QLocalServer(this)) {
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  connect(FServer, &QLocalServer::newConnection, this, &SingleInstance::Accept);
}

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
  QLockFile lock(FPath + QLatin1String(".lock"));
  const bool locked = lock.tryLock(kClaimLockMs);
  if (AskRunningCopy())
    return false;
  if (!locked)
    qWarning("Could not lock %s; going on", qPrintable(lock.fileName()));
  // Nobody answers: whatever is there is a crashed copy's socket.
  QLocalServer::removeServer(FPath);
  if (!FServer->listen(FPath)) {
    // A copy that cannot listen still runs; it just cannot be found.
    qWarning("Cannot listen on %s: %s", qPrintable(FPath), qPrintable(FServer->errorString()));
  }
  return true;
}

bool SingleInstance::AskRunningCopy() {
  QLocalSocket socket;
  socket.connectToServer(FPath);
  if (!socket.waitForConnected(kConnectMs))
    return false;
  socket.write(kShow);
  socket.waitForBytesWritten(kConnectMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState)
    socket.waitForDisconnected(kConnectMs);
  return true;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = FServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    Read(socket);  // the request may be there already
  }
}

void SingleInstance::Read(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxRequest)
      socket->abort();
    return;
  }
  const QByteArray line = socket->readLine(kMaxRequest + 1);
  socket->disconnectFromServer();
  if (line == kShow && FOnShow)
    FOnShow();
}

}  // namespace orvika
