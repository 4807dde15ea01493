// Adding, editing and deleting remote cameras from the context menu.

#include <QMenu>
#include <string>

#include "core/cam_list.h"
#include "core/list_index.h"
#include "ui/cam_edit_form.h"
#include "ui/main_form.h"

namespace orvika {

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
  CheckListIndex(index, CamURLs.size());
  CamURLs.erase(CamURLs.begin() + index);
  CamNames.erase(CamNames.begin() + index);
  const auto last = static_cast<int32_t>(CamURLs.size()) - 1;
  // An empty list selects -1, the first local device.
  if (index > last)
    SelectCam(last);
  CamListMenuFill();
}

}  // namespace orvika
