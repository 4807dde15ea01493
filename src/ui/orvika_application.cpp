#include "ui/orvika_application.h"

#include "ui/app_title.h"
#include "ui/error_box.h"
#include "ui/stall_probe.h"

namespace orvika {

OrvikaApplication::OrvikaApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(kAppTitle);
  StartStallProbe(this);  // only under the start-up bench
}

bool OrvikaApplication::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  Guarded(nullptr, [&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

}  // namespace orvika
