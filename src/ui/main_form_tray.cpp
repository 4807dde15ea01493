// Hiding the window behind a notification-area icon and bringing it back.

#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ui/app_icon.h"
#include "ui/app_title.h"
#include "ui/error_box.h"
#include "ui/main_form.h"

namespace orvika {

void TMainForm::SetTrayIcon(int operation) {
  switch (operation) {
    case 1:
      TrayIcon->setIcon(AppIcon());
      TrayIcon->setToolTip(kAppTitle);
      TrayIcon->show();
      break;
    case 2:
      TrayIcon->hide();
      break;
    default:
      break;
  }
}

bool TMainForm::InTray() const {
  return TrayIcon->isVisible();
}

void TMainForm::SendToTrayActionExecute() {
  // Without a notification area the window could never come back: minimise.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    showMinimized();
    return;
  }
  SetTrayIcon(1);
  hide();  // also removes the taskbar entry
}

void TMainForm::TrayIconActivated(int reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
      if (!InTray())
        return;  // the rest of a double click
      SetTrayIcon(2);
      show();
      raise();
      activateWindow();
      break;
    default:
      // The context menu (TrayPopupMenu) is shown by the icon itself.
      break;
  }
}

void TMainForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange)
    return;
  if (!(windowState() & Qt::WindowMinimized))
    return;
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    return;
  // A minimise request goes to the tray instead; leave the state change first.
  QTimer::singleShot(0, this, [this] {
    Guarded(this, [this] {
      setWindowState(windowState() & ~Qt::WindowMinimized);
      SendToTrayActionExecute();
    });
  });
}

}  // namespace orvika
