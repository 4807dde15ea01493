#include "ui/app_icon.h"

namespace orvika {

QIcon AppIcon() {
  static const QIcon icon(QStringLiteral(":/orvika/orvika.png"));
  return icon;
}

}  // namespace orvika
