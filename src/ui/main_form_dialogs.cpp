// The dialogs the context menu opens: options and about.

#include "platform/autostart.h"
#include "ui/about_box.h"
#include "ui/config_form.h"
#include "ui/main_form.h"

namespace orvika {

void TMainForm::ConfigActionExecute() {
  const Autostart autostart;
  TConfigForm dialog(*this, autostart);
  dialog.exec();
}

void TMainForm::AboutActionExecute() {
  TAboutBox box(this);
  box.exec();
}

}  // namespace orvika
