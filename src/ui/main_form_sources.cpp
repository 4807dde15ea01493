// Choosing the picture source: a remote camera of the list or a local capture
// device, the device menu, and the capture graph behind the live video.

#include <QAction>
#include <QMenu>
#include <stdexcept>

#include "core/cam_list.h"
#include "core/camera_url.h"
#include "core/log.h"
#include "media/rtsp_url.h"
#include "ui/error_box.h"
#include "ui/main_form.h"
#include "ui/menu_marks.h"
#include "ui/video_window.h"

namespace orvika {
namespace {
constexpr log::Channel kLog("capture");
}  // namespace

void TMainForm::SelectCam(int32_t index) {
  // Published first: a snapshot request during the start waits on the graph.
  FCurrentCam = index;
  if (index < 0) {
    EndStream();
    for (QAction* item : CamListMenu->actions())
      SetMark(item, false);
    try {
      StartCapture(~index);
    } catch (const std::exception& e) {
      // A device that cannot start quietly gives way to the first camera.
      kLog.Warn("device ", ~index, " did not start: ", e.what());
      FCurrentCam = 0;
    }
  }
  if (GetCurrentCam() >= 0) {
    for (QAction* item : CamListMenu->actions()) {
      SetMark(item, item->data().toInt() == GetCurrentCam());
    }
    const auto cam = static_cast<size_t>(GetCurrentCam());
    if (cam < CamURLs.size() && IsRtspUrl(CamURLs[cam])) {
      StartStream(CamURLs[cam]);
      return;
    }
    EndStream();
    StopCapture();
    // Its own visibility, not the window's: this runs before the window is shown.
    if (!VideoWindow->isHidden())
      VideoWindow->hide();
  }
}

void TMainForm::WebCamMenuFill() {
  VideoDevEnum = std::make_unique<orvika::VideoDevEnum>();
  for (int32_t i = 0; i < VideoDevEnum->Count(); ++i) {
    const QString name = QString::fromStdString(VideoDevEnum->FriendlyName(i));
    auto* item = new QAction(name, MyWebCamMenu);
    item->setSeparator(name == "-");
    item->setData(i);
    connect(item, &QAction::triggered, this,
            [this, item] { Guarded(this, [&] { WebCamMenuClick(item); }); });
    MyWebCamMenu->addAction(item);
  }
}

void TMainForm::WebCamMenuClick(QAction* item) {
  SelectCam(~item->data().toInt());
}

void TMainForm::StartCapture(int32_t DeviceIndex) {
  VideoWindow->setGeometry(rect());
  VideoWindow->show();  // black until the first frame
  if (!VideoDevEnum)
    throw std::runtime_error("No capture devices have been listed");
  FilterGraph1->StartCapture(DeviceIndex, *VideoDevEnum);
}

void TMainForm::StartStream(const std::string& url) {
  FStreamUrl = url;
  FStreamShown = true;
  FStreamFailShown = false;
  FOverlay.reset();
  VideoWindow->SetOverlay({});
  VideoWindow->setGeometry(rect());
  VideoWindow->show();  // black until the first frame
  try {
    FilterGraph1->StartStream(url);
  } catch (const std::exception& e) {
    // Without the elements no camera can show; said like any other failure.
    kLog.Warn("camera ", MaskPassword(url), " did not start: ", e.what());
    FStreamFailShown = true;
    ShowConnectionError(MaskPassword(url));
  }
}

void TMainForm::EndStream() {
  if (!FStreamUrl)
    return;
  FStreamUrl.reset();
  FStreamShown = false;
  FStreamFailShown = false;
  FOverlay.reset();
  VideoWindow->SetOverlay({});
  StopCapture();  // tears the network camera's pipeline down
  if (!VideoWindow->isHidden())
    VideoWindow->hide();
}

void TMainForm::SyncStream() {
  const auto cam = static_cast<size_t>(GetCurrentCam());
  const std::string url = cam < CamURLs.size() ? CamURLs[cam] : std::string();
  if (!IsRtspUrl(url)) {
    EndStream();
  } else if (url != FStreamUrl) {
    StartStream(url);
  }
}

void TMainForm::StopCapture() {
  FilterGraph1->StopCapture();
}

bool TMainForm::GrabFrame(Bitmap& bitmap) {
  return FilterGraph1->GrabFrame(bitmap);
}

}  // namespace orvika
