#pragma once
// The look the program's dialogs share: modal, the small font of the old
// forms and their button-face background, centred where the owner is.

#include <Qt>

class QDialog;
class QWidget;

namespace orvika {

// An ordinary sizeable window with the usual caption buttons. Of the dialog
// type all the same: only a dialog is transient for its owner, above it but
// not above other programs' windows.
inline constexpr Qt::WindowFlags kSizeableDialog =
    Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
    Qt::WindowCloseButtonHint;

// Modal, 11-pixel font, the button-face colour filling the client area.
void ApplyDialogLook(QDialog* dialog);

// Centres dialog on the available area of the screen owner is on; leaves it
// where it is without an owner.
void CentreOnOwnersScreen(QDialog* dialog, const QWidget* owner);

}  // namespace orvika
