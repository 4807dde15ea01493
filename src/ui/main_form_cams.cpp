// Adding, editing and deleting remote cameras from the context menu.

#include <QMenu>
#include <string>

#include "core/cam_list.h"
#include "ui/cam_edit_form.h"
#include "ui/main_form.h"

namespace orvika {
namespace {
// The list's own error for an index that names no camera.
void CheckCamIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= CamURLs.size()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }
}
}  // namespace

void TMainForm::AddCamActionExecute() {
  TCamEditForm editor(this);
  editor.exec();
  CamListMenuFill();
}

void TMainForm::EditCamActionExecute() {
  TCamEditForm editor(this);
  editor.LoadCam(GetCurrentCam());
  editor.exec();
  CamListMenuFill();
}

void TMainForm::DelCamActionExecute() {
  const int32_t index = GetCurrentCam();
  CheckCamIndex(index);
  CamURLs.erase(CamURLs.begin() + index);
  CamNames.erase(CamNames.begin() + index);
  const auto last = static_cast<int32_t>(CamURLs.size()) - 1;
  // An empty list selects -1, the first local device.
  if (index > last)
    SelectCam(last);
  CamListMenuFill();
}

}  // namespace orvika
