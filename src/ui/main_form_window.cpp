// The bare window's own behaviour: the thin border, resizing by its edges,
// dragging with any mouse button, the context menu on the right button's
// release or from the keyboard, the scale commands, and staying on top.

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "ui/main_form.h"

namespace orvika {
namespace {
constexpr int kGrip = 5;  // pixels along each edge that resize the window

Qt::Edges EdgesAt(const QPoint& at, const QSize& size) {
  Qt::Edges edges;
  if (at.x() < kGrip)
    edges |= Qt::LeftEdge;
  if (at.x() >= size.width() - kGrip)
    edges |= Qt::RightEdge;
  if (at.y() < kGrip)
    edges |= Qt::TopEdge;
  if (at.y() >= size.height() - kGrip)
    edges |= Qt::BottomEdge;
  return edges;
}

Qt::CursorShape CursorFor(Qt::Edges edges) {
  const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
  const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
  if (horizontal && vertical) {
    const bool topLeftOrBottomRight = ((edges & Qt::LeftEdge) && (edges & Qt::TopEdge)) ||
                                      ((edges & Qt::RightEdge) && (edges & Qt::BottomEdge));
    return topLeftOrBottomRight ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
  if (horizontal)
    return Qt::SizeHorCursor;
  if (vertical)
    return Qt::SizeVerCursor;
  return Qt::ArrowCursor;
}

bool OnWayland() {
  return QGuiApplication::platformName().startsWith("wayland");
}
}  // namespace

void TMainForm::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    const Qt::Edges edges = EdgesAt(at, size());
    if (edges) {
      if (windowHandle() && windowHandle()->startSystemResize(edges))
        return;
      // The platform refused: resize by hand while the button is held.
      resize_edges_ = edges;
      resize_start_ = geometry();
      resize_grab_ = event->globalPosition().toPoint();
      return;
    }
    // A Wayland client cannot place its own window; the compositor moves it.
    if (OnWayland() && windowHandle() && windowHandle()->startSystemMove())
      return;
  }
  FDragging = true;
  FDragX = at.x();
  FDragY = at.y();
}

void TMainForm::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (resize_edges_) {
    const QPoint delta = event->globalPosition().toPoint() - resize_grab_;
    QRect g = resize_start_;
    if (resize_edges_ & Qt::LeftEdge)
      g.setLeft(g.left() + delta.x());
    if (resize_edges_ & Qt::RightEdge)
      g.setRight(g.right() + delta.x());
    if (resize_edges_ & Qt::TopEdge)
      g.setTop(g.top() + delta.y());
    if (resize_edges_ & Qt::BottomEdge)
      g.setBottom(g.bottom() + delta.y());
    if (g.width() >= minimumWidth() && g.height() >= minimumHeight())
      setGeometry(g);
    return;
  }
  if (!FDragging) {
    setCursor(CursorFor(EdgesAt(at, size())));
    return;
  }
  // The grabbed point stays under the pointer: left first, then top.
  move(x() + at.x() - FDragX, y());
  move(x(), y() + at.y() - FDragY);
}

void TMainForm::mouseReleaseEvent(QMouseEvent* event) {
  FDragging = false;
  resize_edges_ = {};
  if (event->button() == Qt::RightButton)
    PopupMenu->popup(event->globalPosition().toPoint());
}

// The Menu key and Shift+F10 open the menu where the keyboard user looks:
// at the pointer when it is over the window, else at the top-left corner.
// (The window refuses Qt's own context-menu event, which the Menu key also
// sends, so that the right button opens the menu on its release.)
void TMainForm::keyPressEvent(QKeyEvent* event) {
  const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
  const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
  if (!menuKey && !shiftF10) {
    QWidget::keyPressEvent(event);
    return;
  }
  const QPoint pointer = QCursor::pos();
  const QPoint at = rect().contains(mapFromGlobal(pointer)) ? pointer : mapToGlobal(QPoint(0, 0));
  PopupMenu->popup(at);
  event->accept();
}

void TMainForm::SetTopmost(bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  // setWindowFlags would make the window anew, hidden; the window manager
  // needs only the new state.
  overrideWindowFlags(flags);
  if (QWindow* window = windowHandle())
    window->setFlags(flags);
}

void TMainForm::PaintBorder(QPainter& painter) {
  painter.setPen(palette().color(QPalette::Dark));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TMainForm::ScaleToPicture(int numerator, int denominator) {
  int width = 0;
  int height = 0;
  if (session_->StreamLive()) {
    // A network camera shown live: the size of its stream.
    const SharedVideoFrame frame = FilterGraph1->LatestFrame();
    if (!frame)
      return;
    width = frame->width;
    height = frame->height;
  } else {
    const SharedJpeg picture = session_->Shown().Jpeg();
    if (!picture || picture->Empty())
      return;
    width = picture->Width();
    height = picture->Height();
  }
  // Outer width first, then outer height; the top-left corner stays.
  resize(width * numerator / denominator, this->height());
  resize(this->width(), height * numerator / denominator);
}

void TMainForm::Scale1_1Execute() {
  ScaleToPicture(1, 1);
}
void TMainForm::Scale2_1Execute() {
  ScaleToPicture(2, 1);
}
void TMainForm::Scale1_2Execute() {
  ScaleToPicture(1, 2);
}

}  // namespace orvika
