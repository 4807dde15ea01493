#include "platform/open_url.h"

#include <QDesktopServices>

namespace orvika {

bool OpenUrl(const QUrl& url) {
  try {
    return QDesktopServices::openUrl(url);
  } catch (...) {
    return false;
  }
}

}  // namespace orvika
