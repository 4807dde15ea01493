#pragma once
// The look the program's dialogs share: modal, the small font of the old
// forms and their button-face background, centred where the owner is, and
// labels as wide as their texts.

#include <Qt>

class QDialog;
class QString;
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

// Pixels between a label and the control that makes room for it.
inline constexpr int kLabelGap = 6;

// Gives a label or a check box its text, shown as written, and its text's
// width: its left edge stays, or for a right-aligned label its right edge
// (as long as its left edge stays inside the margin). A text that would
// reach past right is elided there, never cut silently: the whole text is
// the tooltip.
void FitToText(QWidget* label, const QString& text, int right);

// When label reaches into control to its right, control starts kLabelGap
// pixels after it: a label moves whole, anything else keeps its right edge.
void YieldTo(const QWidget& label, QWidget* control);

// How far a label before control may reach, leaving control some width.
int RoomBefore(const QWidget& control);

}  // namespace orvika
