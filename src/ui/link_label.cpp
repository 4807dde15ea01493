/*
 * Runs the callback given at construction when the left button is released over the label.
 */
#include "ui/link_label.h"

#include <QMouseEvent>

namespace orvika {

LinkLabel::LinkLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
    : QLabel(text, parent), on_click_(std::move(onClick)) {
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // The release also arrives after dragging off the label; that cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    on_click_();
  }
  QLabel::mouseReleaseEvent(event);
}

}  // namespace orvika
