/*
 * Turns a refusal or a std::exception from Qt into a logged warning and false.
 */
#include "platform/open_url.h"

#include <QDesktopServices>

#include "core/log.h"

namespace orvika {

bool OpenUrl(const QUrl& url) {
  constexpr log::Channel kLog("desktop");
  try {
    if (QDesktopServices::openUrl(url))
      return true;
    // toDisplayString leaves out a password in the URL, so none is logged.
    kLog.Warn("no program opened ", url.toDisplayString().toStdString());
  } catch (const std::exception& e) {
    kLog.Warn("cannot open ", url.toDisplayString().toStdString(), ": ", e.what());
  }
  return false;
}

}  // namespace orvika
