#include "ui/error_box.h"

#include <QApplication>
#include <QMessageBox>

#include "core/log.h"
#include "ui/app_title.h"
#include "ui/main_form.h"

namespace orvika {
namespace {
constexpr log::Channel kLog("ui");

std::function<void(const QString&)>& Sink() {
  static std::function<void(const QString&)> sink;
  return sink;
}

// Every error box belongs to the main window, whoever raised the error: it is
// transient for the panel, which is not topmost while the box is open.
TMainForm* Panel() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* panel = dynamic_cast<TMainForm*>(window))
      return panel;
  }
  return nullptr;
}
}  // namespace

void ShowErrorBox(QWidget* parent, const QString& message) {
  if (Sink()) {
    Sink()(message);
    return;
  }
  // The journal keeps what the user was told.
  kLog.Warn("error box: ", message.toStdString());
  TMainForm* panel = Panel();
  QMessageBox box(QMessageBox::Critical, kAppTitle, message, QMessageBox::Ok,
                  panel ? panel : parent);
  if (panel)
    panel->ExecModal(box);
  else
    box.exec();
}

void SetErrorBoxSink(std::function<void(const QString&)> sink) {
  Sink() = std::move(sink);
}

}  // namespace orvika
