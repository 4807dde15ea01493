#include "ui/error_box.h"

#include <QApplication>
#include <QMessageBox>

#include "ui/app_title.h"
#include "ui/main_form.h"

namespace orvika {
namespace {
std::function<void(const QString&)>& Sink() {
  static std::function<void(const QString&)> sink;
  return sink;
}

// Every error box belongs to the main window, whoever raised the error, so it
// can never open under the panel, which stays on top.
QWidget* BoxParent(QWidget* raiser) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (dynamic_cast<TMainForm*>(window))
      return window;
  }
  return raiser;
}
}  // namespace

void ShowErrorBox(QWidget* parent, const QString& message) {
  if (Sink()) {
    Sink()(message);
    return;
  }
  QMessageBox box(QMessageBox::Critical, kAppTitle, message, QMessageBox::Ok, BoxParent(parent),
                  Qt::Dialog | Qt::WindowStaysOnTopHint);
  box.exec();
}

void SetErrorBoxSink(std::function<void(const QString&)> sink) {
  Sink() = std::move(sink);
}

}  // namespace orvika
