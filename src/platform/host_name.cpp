#include "platform/host_name.h"

#include <QHostInfo>

namespace orvika {

QString HostName() {
  const QString name = QHostInfo::localHostName();
  return name.isEmpty() ? QStringLiteral("localhost") : name;
}

}  // namespace orvika
