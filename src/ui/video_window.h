#pragma once
// The live picture of a local capture device: a child of the main window that
// covers its whole client area, black until frames arrive, and lets every
// mouse event through to the main window so dragging works over the video.

#include <QWidget>
#include <atomic>
#include <functional>

#include "media/video_frame.h"

namespace orvika {

// Hidden when made; follows its parent's size by itself (an event filter on
// the parent). Frames come from a frame source, read at each paint.
class VideoWindow : public QWidget {
 public:
  using FrameSource = std::function<SharedVideoFrame()>;

  explicit VideoWindow(QWidget* parent);

  // UI thread. Usually [graph] { return graph->LatestFrame(); }.
  void SetFrameSource(FrameSource source);

  // Any thread, never blocks: schedules a repaint on the UI thread. Calls that
  // come before that repaint runs collapse into one. The window must outlive
  // every caller (destroy the capture graph first).
  void FrameArrived();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  FrameSource source_;
  std::atomic<bool> repaint_posted_{false};
};

}  // namespace orvika
