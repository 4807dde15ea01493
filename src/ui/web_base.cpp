#include "ui/web_base.h"

#include <QUrl>

#include "core/app_files.h"

namespace orvika {

QString WebBase(const std::filesystem::path& exe) {
  QString base = QStringLiteral(ORVIKA_WEB_BASE);
  if (base.isEmpty()) {
    base = QUrl::fromLocalFile(QString::fromStdString(DataDir(exe).string())).toString();
  }
  if (!base.endsWith('/'))
    base += '/';
  return base;
}

}  // namespace orvika
