#include "ui/error_box.h"

#include <QMessageBox>

#include "ui/app_title.h"

namespace orvika {
namespace {
std::function<void(const QString&)>& Sink() {
  static std::function<void(const QString&)> sink;
  return sink;
}
}  // namespace

void ShowErrorBox(QWidget* parent, const QString& message) {
  if (Sink()) {
    Sink()(message);
    return;
  }
  QMessageBox::critical(parent, kAppTitle, message);
}

void SetErrorBoxSink(std::function<void(const QString&)> sink) {
  Sink() = std::move(sink);
}

}  // namespace orvika
