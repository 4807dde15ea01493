#include "ui/app_icon.h"

#include <QDirIterator>
#include <QImageReader>

namespace orvika {

QIcon BuiltInAppIcon() {
  QIcon icon;
  // The resource holds the theme's own tree: icons/hicolor/<N>x<N>/apps.
  QDirIterator it(QStringLiteral(":/orvika/icons/hicolor"), {QStringLiteral("orvika.png")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    icon.addFile(file, QImageReader(file).size());
  }
  return icon;
}

QIcon LoadAppIcon() {
  return QIcon::fromTheme(QStringLiteral("orvika"), BuiltInAppIcon());
}

QIcon AppIcon() {
  static const QIcon icon = LoadAppIcon();
  return icon;
}

}  // namespace orvika
