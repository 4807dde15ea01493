// The refresh tick, the hand-over of finished runs and the painting of the
// current remote picture and of the connection-error text.

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include "core/cam_list.h"
#include "core/camera_url.h"
#include "core/lang.h"
#include "ui/main_form.h"

namespace orvika {

void TMainForm::TimerTimer() {
  if (GetCurrentCam() < 0) {
    FPoller->EndStream();  // a local device took over from a live camera
    return;
  }
  // Repaint at once from the picture we have; this also wipes an error text.
  FOverlay.reset();
  repaint();
  std::optional<std::string> url;
  const auto index = static_cast<size_t>(GetCurrentCam());
  if (index < CamURLs.size())
    url = CamURLs[index];
  FPoller->Request(std::move(url));  // dropped while a run is in progress
}

void TMainForm::RunDone(const RunOutcome& outcome) {
  if (FTearingDown)
    return;
  switch (outcome.kind) {
    case RunOutcome::Kind::Success: {
      // A live stream goes on delivering parts after another camera (or a
      // device) was chosen; it ends at its next part rather than waiting for
      // the next tick.
      const int32_t current = GetCurrentCam();
      if (current < 0 || static_cast<size_t>(current) >= CamURLs.size() ||
          CamURLs[static_cast<size_t>(current)] != outcome.url)
        FPoller->EndStream();
      repaint();
      break;
    }
    case RunOutcome::Kind::Cancelled:
      break;
    case RunOutcome::Kind::CertificateChanged:
      // Its own text, in the language in force now, until the user removes
      // the camera's line from the known cameras file.
      FOverlay = ConnectionErrorOverlay{QString::fromStdString(LangStr("CertificateChanged")),
                                        QString::fromStdString(MaskPassword(outcome.url))};
      repaint();
      break;
    default:
      ShowConnectionError(outcome.url);
      break;
  }
}

void TMainForm::ShowConnectionError(const std::string& url) {
  // A password in the URL is never drawn.
  FOverlay =
      ConnectionErrorOverlay{FConnectionErrorText, QString::fromStdString(MaskPassword(url))};
  repaint();
}

void TMainForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  DrawImage(painter);
  PaintBorder(painter);
  if (!FOverlay)
    return;
  // Opaque text lines in the window's colours over the top-left corner.
  painter.setFont(font());
  painter.setBackgroundMode(Qt::OpaqueMode);
  painter.setBackground(palette().button());
  painter.setPen(palette().windowText().color());
  const int lineHeight = painter.fontMetrics().height();
  painter.drawText(QRect(0, 0, width(), lineHeight), Qt::AlignLeft | Qt::AlignTop, FOverlay->text);
  if (!FOverlay->url.isEmpty()) {
    painter.drawText(QRect(0, 40, width(), lineHeight), Qt::AlignLeft | Qt::AlignTop,
                     FOverlay->url);
  }
}

void TMainForm::DrawImage(QPainter& painter) {
  SharedJpeg picture;
  {
    std::lock_guard lock(FPicture.FImageLock);
    if (!FPicture.FImageReady || !FPicture.FJpeg || FPicture.FJpeg->Empty())
      return;
    picture = FPicture.FJpeg;  // keeps the pixels alive while we draw
  }
  const QImage image(picture->Pixels(), picture->Width(), picture->Height(), picture->Stride(),
                     QImage::Format_RGB32);
  // Stretched over the whole window, aspect ratio not kept, no smoothing.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(0, 0, width(), height()), image);
}

void TMainForm::resizeEvent(QResizeEvent*) {
  update();
}

}  // namespace orvika
