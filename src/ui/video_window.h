#pragma once
// The live picture of a local capture device: a child of the main window that
// covers its whole client area, black until frames arrive, and lets every
// mouse event through to the main window so dragging works over the video.

#include <QImage>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>
#include <optional>

#include "media/frame_renderer.h"
#include "media/video_frame.h"

class QPainter;

namespace orvika {

// The connection-error text: opaque lines in the widget's colours over its
// top-left corner, the URL (if any) on a second line.
void PaintConnectionError(QPainter& painter, const QWidget& widget, const QString& text,
                          const QString& url);

// Hidden when made; follows its parent's size by itself (an event filter on
// the parent). Frames come from a frame source, read at each paint.
class VideoWindow : public QWidget {
 public:
  using FrameSource = std::function<SharedVideoFrame()>;

  explicit VideoWindow(QWidget* parent);

  // UI thread. Usually [graph] { return graph->LatestFrame(); }.
  void SetFrameSource(FrameSource source);

  // A connection error drawn over the video; none clears it. UI thread.
  struct Overlay {
    QString text;
    QString url;
  };
  void SetOverlay(std::optional<Overlay> overlay);
  const std::optional<Overlay>& ShownOverlay() const { return overlay_; }

  // Any thread, never blocks: schedules a repaint on the UI thread. Calls that
  // come before that repaint runs collapse into one. The window must outlive
  // every caller (destroy the capture graph first).
  void FrameArrived();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Draws a frame in its own format: converted straight to the
  // window's size, into a picture kept from one paint to the next.
  void PaintNative(QPainter& painter, const VideoFrame& frame);

  FrameSource source_;
  FrameRenderer renderer_;
  QImage scaled_;
  std::optional<Overlay> overlay_;
  std::atomic<bool> repaint_posted_{false};
};

}  // namespace orvika
