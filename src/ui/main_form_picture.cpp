// Painting the current remote picture and the error text the session shows.

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

#include "ui/main_form.h"
#include "ui/video_window.h"

namespace orvika {

void TMainForm::ShowError(const std::optional<ShownError>& error) {
  if (!error) {
    overlay_.reset();
    VideoWindow->SetOverlay({});
    return;
  }
  // The text in the language in force now.
  const QString text = error->kind == ShownError::Kind::kCertificateChanged
                           ? QString::fromStdString(Lang().LangStr("CertificateChanged"))
                           : FConnectionErrorText;
  overlay_ = ConnectionErrorOverlay{text, QString::fromStdString(error->url)};
  // A live network camera covers the window: the text goes over its video.
  if (error->over_video)
    VideoWindow->SetOverlay(VideoWindow::Overlay{overlay_->text, overlay_->url});
}

void TMainForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  DrawImage(painter);
  PaintBorder(painter);
  if (overlay_)
    PaintConnectionError(painter, *this, overlay_->text, overlay_->url);
}

void TMainForm::DrawImage(QPainter& painter) {
  // Holding it keeps the pixels alive while we draw.
  // A screen with another pixel ratio shows more or fewer pixels.
  ReportShownSize(painter.device()->devicePixelRatioF());
  const SharedJpeg picture = session_->Shown().ReadyJpeg();
  if (!picture)
    return;
  // The pixels may be a reduction of the picture: enough for this window.
  const QImage image(picture->Pixels(), picture->PixelWidth(), picture->PixelHeight(),
                     picture->Stride(), QImage::Format_RGB32);
  // Stretched over the whole window, aspect ratio not kept, no smoothing.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRect(0, 0, width(), height()), image);
}

void TMainForm::ReportShownSize(qreal pixel_ratio) {
  if (!session_)
    return;
  // The picture is stretched over the whole window.
  session_->SetShownSize({static_cast<int>(std::ceil(width() * pixel_ratio)),
                          static_cast<int>(std::ceil(height() * pixel_ratio))});
}

void TMainForm::resizeEvent(QResizeEvent*) {
  // Before the repaint: a picture decoded meanwhile is decoded for this size.
  ReportShownSize(devicePixelRatioF());
  update();
}

}  // namespace orvika
