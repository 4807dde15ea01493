#include "ui/web_base.h"

#include <QUrl>

namespace orvika {

QString WebBase(const std::filesystem::path& exe) {
  QString base = QStringLiteral(ORVIKA_WEB_BASE);
  if (base.isEmpty()) {
    base = QUrl::fromLocalFile(QString::fromStdString(exe.parent_path().string())).toString();
  }
  if (!base.endsWith('/'))
    base += '/';
  return base;
}

}  // namespace orvika
