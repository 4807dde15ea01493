// The window's side of the picture source: the device menu, the live video
// over the window and the marks of the camera menu. The session decides.

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <cstdlib>

#include "ui/error_box.h"
#include "ui/main_form.h"
#include "ui/menu_marks.h"
#include "ui/video_window.h"

namespace orvika {

void TMainForm::DevicesListed(const orvika::VideoDevEnum& devices) {
  for (int32_t i = 0; i < devices.Count(); ++i) {
    const QString name = QString::fromStdString(devices.FriendlyName(i));
    auto* item = new QAction(name, MyWebCamMenu);
    item->setSeparator(name == "-");
    item->setData(i);
    connect(item, &QAction::triggered, this,
            [this, item] { Guarded(this, [&] { WebCamMenuClick(item); }); });
    MyWebCamMenu->addAction(item);
  }
}

void TMainForm::DevicesUnusable(const std::string& error) {
  // Without the capture elements no device could ever show: the program
  // does not go on, and saves nothing.
  hide();
  ShowErrorBox(nullptr, QString::fromStdString(error));
  QCoreApplication::exit(EXIT_FAILURE);
}

void TMainForm::WebCamMenuClick(QAction* item) {
  SelectCam(~item->data().toInt());
}

void TMainForm::ShowVideo(bool shown) {
  if (shown) {
    VideoWindow->setGeometry(rect());
    VideoWindow->show();
    return;
  }
  // Its own visibility, not the window's: this runs before the window is shown.
  if (!VideoWindow->isHidden())
    VideoWindow->hide();
}

void TMainForm::CurrentCamChanged() {
  // A device is current: no camera carries the mark.
  const int32_t current = GetCurrentCam();
  for (QAction* item : CamListMenu->actions())
    SetMark(item, item->data().toInt() == current);
}

}  // namespace orvika
