#include "ui/dialog_look.h"

#include <QDialog>
#include <QScreen>

namespace orvika {

void ApplyDialogLook(QDialog* dialog) {
  dialog->setModal(true);
  QFont font = dialog->font();
  font.setPixelSize(11);
  dialog->setFont(font);
  dialog->setAutoFillBackground(true);
  dialog->setBackgroundRole(QPalette::Button);
}

void CentreOnOwnersScreen(QDialog* dialog, const QWidget* owner) {
  if (QScreen* screen = owner ? owner->screen() : nullptr)
    dialog->move(screen->availableGeometry().center() - dialog->rect().center());
}

}  // namespace orvika
