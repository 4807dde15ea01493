// Adding, editing and deleting remote cameras from the context menu.

#include <QMenu>
#include <string>

#include "ui/cam_edit_form.h"
#include "ui/main_form.h"

namespace orvika {

void TMainForm::AddCamActionExecute() {
  TCamEditForm editor(this, Lang());
  if (ExecModal(editor) == QDialog::Accepted)
    session_->AddCam(editor.Url(), editor.Name());
  CamListMenuFill();
}

void TMainForm::EditCamActionExecute() {
  TCamEditForm editor(this, Lang());
  editor.LoadCam(GetCurrentCam(), session_->Cams());
  if (ExecModal(editor) == QDialog::Accepted)
    session_->EditCam(editor.CamIndex(), editor.Url(), editor.Name());
  CamListMenuFill();
}

void TMainForm::DelCamActionExecute() {
  session_->DelCam();
  CamListMenuFill();
}

}  // namespace orvika
