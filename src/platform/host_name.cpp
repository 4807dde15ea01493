/*
 * Queries Qt on each call and tests for an empty result.
 */
#include "platform/host_name.h"

#include <QSysInfo>

namespace orvika {

QString HostName() {
  const QString name = QSysInfo::machineHostName();
  return name.isEmpty() ? QStringLiteral("localhost") : name;
}

}  // namespace orvika
