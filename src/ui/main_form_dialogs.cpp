// The dialogs the context menu opens, options and about, and how every
// dialog and error box of the program is run.

#include <QScopeGuard>

#include "platform/autostart.h"
#include "ui/about_box.h"
#include "ui/config_form.h"
#include "ui/main_form.h"

namespace orvika {

void TMainForm::DialogOpened() {
  // An error box may open over a dialog: the panel is topmost again only
  // once the last of them closes.
  if (open_modals_++ == 0)
    SetTopmost(false);
}

void TMainForm::DialogGone() {
  if (--open_modals_ == 0)
    SetTopmost(true);
}

int TMainForm::ExecModal(QDialog& dialog) {
  DialogOpened();
  const auto restore = qScopeGuard([this] { DialogGone(); });
  return dialog.exec();
}

void TMainForm::ShowModeless(QDialog* dialog) {
  DialogOpened();
  // However it ends (closed, accepted, or deleted with the panel), once.
  connect(dialog, &QObject::destroyed, this, [this] { DialogGone(); });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}

void TMainForm::ConfigActionExecute() {
  const Autostart autostart;
  TConfigForm dialog(*this, autostart);
  ExecModal(dialog);
}

void TMainForm::AboutActionExecute() {
  TAboutBox box(this);
  ExecModal(box);
}

}  // namespace orvika
