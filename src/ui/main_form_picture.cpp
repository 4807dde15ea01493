// The refresh tick, the hand-over of finished runs and the painting of the
// current remote picture and of the connection-error text.

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <chrono>

#include "core/cam_list.h"
#include "core/camera_url.h"
#include "core/lang.h"
#include "media/rtsp_url.h"
#include "ui/main_form.h"
#include "ui/video_window.h"

namespace orvika {

namespace {
// A network camera that has sent nothing for this long has dropped.
constexpr auto kStreamStall = std::chrono::seconds(10);
}  // namespace

void TMainForm::TimerTimer() {
  if (GetCurrentCam() < 0) {
    FPoller->EndStream();  // a local device took over from a live camera
    return;
  }
  // The list may have changed under the current index (edited, deleted).
  SyncStream();
  if (FStreamUrl) {
    FPoller->EndStream();  // an RTSP camera took over from an MJPEG one
    StreamTick();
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

// While the stream is healthy nothing happens; a failed one is shown on one
// tick and rebuilt on the next.
void TMainForm::StreamTick() {
  const std::string fault = FilterGraph1->StreamFault(kStreamStall);
  if (fault.empty()) {
    FStreamLog.Reset();
    // Pictures again: the error of an earlier try goes.
    if (FOverlay && FilterGraph1->LatestFrame()) {
      FOverlay.reset();
      VideoWindow->SetOverlay({});
    }
    return;
  }
  FStreamLog.Report(log::Level::kWarn, "camera " + MaskPassword(*FStreamUrl) + ": " + fault);
  if (!FStreamFailShown) {
    FStreamFailShown = true;
    if (FilterGraph1->CertificateChanged()) {
      // A refused key has its own text, as for an https camera.
      FOverlay = ConnectionErrorOverlay{QString::fromStdString(LangStr("CertificateChanged")),
                                        QString::fromStdString(MaskPassword(*FStreamUrl))};
      VideoWindow->SetOverlay(VideoWindow::Overlay{FOverlay->text, FOverlay->url});
      repaint();
    } else {
      ShowConnectionError(MaskPassword(*FStreamUrl));
    }
    return;
  }
  FStreamFailShown = false;
  try {
    FilterGraph1->StartStream(*FStreamUrl);
  } catch (const std::exception& e) {
    FStreamLog.Report(log::Level::kWarn,
                      "camera " + MaskPassword(*FStreamUrl) + " did not restart: " + e.what());
    FStreamFailShown = true;
  }
}

void TMainForm::RunDone(const RunOutcome& outcome) {
  // A run for a plain camera that ended after a network camera became current.
  if (FTearingDown || FStreamUrl)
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
  // A live network camera covers the window: the text goes over its video.
  if (FStreamUrl)
    VideoWindow->SetOverlay(VideoWindow::Overlay{FOverlay->text, FOverlay->url});
  repaint();
}

void TMainForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  DrawImage(painter);
  PaintBorder(painter);
  if (FOverlay)
    PaintConnectionError(painter, *this, FOverlay->text, FOverlay->url);
}

void TMainForm::DrawImage(QPainter& painter) {
  // Holding it keeps the pixels alive while we draw.
  const SharedJpeg picture = FShown->ReadyJpeg();
  if (!picture)
    return;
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
