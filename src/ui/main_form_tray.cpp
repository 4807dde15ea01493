// Hiding the window behind a notification-area icon and bringing it back.

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/window_activation.h"
#include "ui/app_icon.h"
#include "ui/app_title.h"
#include "ui/error_box.h"
#include "ui/main_form.h"

namespace orvika {
namespace {

// Qt's own X11 tray icon (an XEmbed window) reports a left click when the
// button goes down; a click means the release, so its releases are watched.
class ReleaseWatcher : public QObject {
 public:
  ReleaseWatcher(QWidget* icon, std::function<void()> onRelease)
      : QObject(icon), on_release_(std::move(onRelease)) {
    icon->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      on_release_();
    }
    return false;
  }

 private:
  std::function<void()> on_release_;
};

QWidget* XEmbedTrayIcon() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (qstrcmp(window->metaObject()->className(), "QSystemTrayIconSys") == 0)
      return window;
  }
  return nullptr;
}

}  // namespace

void TMainForm::SetTrayIcon(int operation) {
  switch (operation) {
    case 1:
      TrayIcon->setIcon(AppIcon());
      TrayIcon->setToolTip(kAppTitle);
      TrayIcon->show();
      // A tray that speaks D-Bus reports a click as one; Qt's X11 icon does not.
      if (QWidget* icon = XEmbedTrayIcon(); icon != watched_tray_icon_) {
        watched_tray_icon_ = icon;
        // Queued: restoring removes the icon, which must not happen while
        // the icon is still handling its own event.
        if (icon) {
          new ReleaseWatcher(icon, [this] {
            QTimer::singleShot(0, this, [this] { Guarded(this, [this] { RestoreFromTray(); }); });
          });
        }
      }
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
      if (!watched_tray_icon_)  // else the release restores
        RestoreFromTray();
      break;
    case QSystemTrayIcon::DoubleClick:
      RestoreFromTray();
      break;
    default:
      // The context menu (TrayPopupMenu) is shown by the icon itself.
      break;
  }
}

void TMainForm::RestoreFromTray() {
  if (!InTray())
    return;  // the rest of a double click
  SetTrayIcon(2);
  show();
  raise();
  activateWindow();
}

void TMainForm::BringToFront(const LaunchTokens& tokens) {
  BringForwardForLaunch(winId(), tokens, [this] {
    if (InTray()) {
      RestoreFromTray();
      return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
  });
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
