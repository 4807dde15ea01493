#include "ui/video_window.h"

#include <QEvent>
#include <QImage>
#include <QMetaObject>
#include <QPainter>
#include <exception>
#include <utility>

namespace orvika {

void PaintConnectionError(QPainter& painter, const QWidget& widget, const QString& text,
                          const QString& url) {
  painter.setFont(widget.font());
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(widget.palette().button());
  painter.setPen(widget.palette().windowText().color());
  const int lineHeight = painter.fontMetrics().height();
  painter.drawText(QRect(0, 0, widget.width(), lineHeight), Qt::AlignLeft | Qt::AlignTop, text);
  if (!url.isEmpty()) {
    painter.drawText(QRect(0, 40, widget.width(), lineHeight), Qt::AlignLeft | Qt::AlignTop, url);
  }
}

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Every paint covers the whole widget, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  hide();
  if (parent != nullptr) {
    setGeometry(parent->rect());
    parent->installEventFilter(this);
  }
}

void VideoWindow::SetFrameSource(FrameSource source) {
  source_ = std::move(source);
  update();
}

void VideoWindow::SetOverlay(std::optional<Overlay> overlay) {
  overlay_ = std::move(overlay);
  update();
}

void VideoWindow::FrameArrived() {
  if (repaint_posted_.exchange(true))
    return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        repaint_posted_ = false;
        update();
      },
      Qt::QueuedConnection);
}

void VideoWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const SharedVideoFrame frame = source_ ? source_() : nullptr;
  if (!frame || frame->width <= 0 || frame->height <= 0) {
    painter.fillRect(rect(), Qt::black);
  } else if (frame->native != nullptr) {
    PaintNative(painter, *frame);
  } else {
    // Wraps the frame's own bytes; the shared pointer keeps them alive while
    // this paint draws them.
    const QImage image(frame->pixels, frame->width, frame->height, frame->stride,
                       QImage::Format_RGB888);
    painter.drawImage(rect(), image);
  }
  if (overlay_)
    PaintConnectionError(painter, *this, overlay_->text, overlay_->url);
}

void VideoWindow::PaintNative(QPainter& painter, const VideoFrame& frame) {
  if (scaled_.size() != size())
    scaled_ = QImage(size(), QImage::Format_RGB32);
  bool drawn = false;
  try {
    drawn =
        renderer_.Render(frame, scaled_.bits(), scaled_.width(), scaled_.height(),
                         static_cast<int>(scaled_.bytesPerLine()), FrameRenderer::Layout::Xrgb32);
  } catch (const std::exception&) {
    // A format the converter cannot take shows black, like a device's
    // unconvertible output, rather than an error box at every frame.
  }
  if (drawn)
    painter.drawImage(0, 0, scaled_);
  else
    painter.fillRect(rect(), Qt::black);
}

bool VideoWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvika
