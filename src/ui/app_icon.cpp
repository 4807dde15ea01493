#include "ui/app_icon.h"

#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QPixmap>

namespace orvika {

QIcon BuiltInAppIcon() {
  QIcon icon;
  // The resource holds the theme's own tree: icons/hicolor/<N>x<N>/apps.
  // No name filter: Qt would build a regular expression for it.
  QDirIterator it(QStringLiteral(":/orvika/icons/hicolor"), QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString file = it.next();
    if (it.fileName() != QLatin1String("orvika.png"))
      continue;
    // Read as PNG outright: QIcon::addFile would first ask every image format
    // plugin whether the file is theirs, loading each one.
    QImageReader reader(file, "PNG");
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (!image.isNull())
      icon.addPixmap(QPixmap::fromImage(image));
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
