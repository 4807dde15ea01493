// Choosing the picture source: a remote camera of the list or a local capture
// device, the device menu, and the capture graph behind the live video.

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <cstdlib>
#include <memory>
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
  FShown->SetCurrentCam(index);
  if (index < 0) {
    EndStream();
    for (QAction* item : CamListMenu->actions())
      SetMark(item, false);
    if (!DevicesListed()) {
      // Started once the devices are known (DevicesFound); black until then.
      VideoWindow->setGeometry(rect());
      VideoWindow->show();
      return;
    }
    try {
      StartCapture(~index);
    } catch (const std::exception& e) {
      // A device that cannot start quietly gives way to the first camera.
      kLog.Warn("device ", ~index, " did not start: ", e.what());
      FShown->SetCurrentCam(0);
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
  // The listing starts once the event loop runs, with the window on its way
  // to the screen: a start-up competing with it for the processor would only
  // delay the window.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (FDeviceScan)
          return;
        FDeviceScan = std::make_unique<DeviceScan>([this](DeviceScan::Result result) {
          // Posted, never waited for; the scan is joined before the window goes.
          QMetaObject::invokeMethod(
              this,
              [this, result = std::make_shared<DeviceScan::Result>(std::move(result))] {
                Guarded(this, [&] { DevicesFound(std::move(*result)); });
              },
              Qt::QueuedConnection);
        });
      },
      Qt::QueuedConnection);
}

void TMainForm::DevicesFound(DeviceScan::Result result) {
  if (!result.devices) {
    // Without the capture elements no device could ever show: the program
    // does not go on, and saves nothing.
    hide();
    ShowErrorBox(nullptr, QString::fromStdString(result.error));
    QCoreApplication::exit(EXIT_FAILURE);
    return;
  }
  VideoDevEnum = std::move(result.devices);
  for (int32_t i = 0; i < VideoDevEnum->Count(); ++i) {
    const QString name = QString::fromStdString(VideoDevEnum->FriendlyName(i));
    auto* item = new QAction(name, MyWebCamMenu);
    item->setSeparator(name == "-");
    item->setData(i);
    connect(item, &QAction::triggered, this,
            [this, item] { Guarded(this, [&] { WebCamMenuClick(item); }); });
    MyWebCamMenu->addAction(item);
  }
  // A device chosen while the list was not known yet starts now, or gives
  // way to the first camera as any device that cannot start does.
  if (GetCurrentCam() < 0)
    SelectCam(GetCurrentCam());
  // So does a network camera chosen meanwhile: GStreamer is up now.
  if (FStreamUrl) {
    const std::string url = *FStreamUrl;
    StartStream(url);
  }
}

void TMainForm::WebCamMenuClick(QAction* item) {
  SelectCam(~item->data().toInt());
}

void TMainForm::StartCapture(int32_t DeviceIndex) {
  VideoWindow->setGeometry(rect());
  VideoWindow->show();  // black until the first frame
  if (!DevicesListed())
    throw std::runtime_error("No capture devices have been listed");
  // A device another program holds opens, and says so only as it starts to
  // stream: it then gives way to the first camera, as one that cannot start.
  FilterGraph1->StartCapture(DeviceIndex, *VideoDevEnum, [this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          Guarded(this, [this] {
            const std::string reason = FilterGraph1->DeviceUnusable();
            // Not when another source, or the device anew, started meanwhile.
            if (GetCurrentCam() >= 0 || reason.empty())
              return;
            kLog.Warn("device ", ~GetCurrentCam(), " cannot be used: ", reason);
            SelectCam(0);
          });
        },
        Qt::QueuedConnection);
  });
}

void TMainForm::StartStream(const std::string& url) {
  FStreamUrl = url;
  FShown->SetStreamShown(true);
  FStreamFailShown = false;
  FOverlay.reset();
  VideoWindow->SetOverlay({});
  VideoWindow->setGeometry(rect());
  VideoWindow->show();  // black until the first frame
  // Until GStreamer is up (DevicesFound) the camera waits, black.
  if (!DevicesListed())
    return;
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
  FShown->SetStreamShown(false);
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
