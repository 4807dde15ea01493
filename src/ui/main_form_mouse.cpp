// Dragging the window with any mouse button, and the context menu, which
// opens when the right button is released.

#include <QMenu>
#include <QMouseEvent>

#include "ui/main_form.h"

namespace orvika {

void TMainForm::mousePressEvent(QMouseEvent* event) {
  FDragging = true;
  FDragX = event->position().toPoint().x();
  FDragY = event->position().toPoint().y();
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) return;
  const QPoint at = event->position().toPoint();
  move(x() + at.x() - FDragX, y());
  move(x(), y() + at.y() - FDragY);
}

void TMainForm::mouseReleaseEvent(QMouseEvent* event) {
  FDragging = false;
  if (event->button() == Qt::RightButton) PopupMenu->popup(event->globalPosition().toPoint());
}

}  // namespace orvika
