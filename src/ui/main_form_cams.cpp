// Adding, editing, deleting and finding remote cameras from the context menu.

#include <QMenu>
#include <string>

#include "ui/cam_edit_form.h"
#include "ui/camera_finder_form.h"
#include "ui/main_form.h"

namespace orvika {

// The menu is refilled even after a cancelled dialog, which is harmless because the fill starts
// from an empty menu.
void TMainForm::AddCamActionExecute() {
  TCamEditForm editor(this, Lang());
  if (ExecModal(editor) == QDialog::Accepted)
    session_->AddCam(editor.Url(), editor.Name());
  CamListMenuFill();
}

void TMainForm::EditCamActionExecute() {
  TCamEditForm editor(this, Lang());
  editor.LoadCam(GetCurrentCam(), session_->Cams());
  // The edit goes to the index the editor holds, not to a fresh GetCurrentCam(): the source can
  // change while the dialog runs its event loop.
  if (ExecModal(editor) == QDialog::Accepted)
    session_->EditCam(editor.CamIndex(), editor.Url(), editor.Name());
  CamListMenuFill();
}

void TMainForm::DelCamActionExecute() {
  session_->DelCam();
  CamListMenuFill();
}

void TMainForm::FindCamsActionExecute() {
  // This pointer clears itself once the closed finder is deleted, so the next call builds a new
  // one.
  if (finder_form_) {
    finder_form_->raise();
    finder_form_->activateWindow();
    return;
  }
  auto* finder =
      new TCameraFinderForm(this, Lang(), [this](const std::string& url, const std::string& name) {
        session_->AddCamAndShow(url, name);
        CamListMenuFill();
      });
  finder_form_ = finder;
  ShowModeless(finder);
}

}  // namespace orvika
