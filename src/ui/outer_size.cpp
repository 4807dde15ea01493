#include "ui/outer_size.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace orvika {
namespace {

// Corrects the client size whenever the frame around it changes.
class OuterSizeKeeper : public QObject {
 public:
  OuterSizeKeeper(QWidget* window, QSize outer) : QObject(window), window_(window), outer_(outer) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
        // Frame extents arrive after the map; look once the event is handled.
        QTimer::singleShot(0, this, [this] { Apply(); });
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Apply() {
    // A frame may have no sides at all (a title bar only), so only an
    // unknown frame, 0 by 0, is skipped.
    const QSize frame = window_->frameGeometry().size() - window_->size();
    if (frame == applied_ || frame.isNull())
      return;
    applied_ = frame;
    window_->resize(outer_ - frame);
  }

  QWidget* window_;
  QSize outer_;
  QSize applied_{0, 0};
};

}  // namespace

void SetOuterSize(QWidget* window, QSize outer) {
  window->resize(outer);
  new OuterSizeKeeper(window, outer);
}

}  // namespace orvika
