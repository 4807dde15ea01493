#include "ui/dialog_look.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QVariant>
#include <algorithm>

namespace orvika {
namespace {
constexpr int kMargin = 8;            // a right-aligned label grows left down to here
constexpr int kMinControlWidth = 60;  // what a control keeps when a label takes its room
constexpr char kRightAnchor[] = "orvikaRightEdge";

void SetShownText(QWidget* widget, const QString& text) {
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  }
}
}  // namespace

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

void FitToText(QWidget* widget, const QString& text, int right) {
  auto* label = qobject_cast<QLabel*>(widget);
  if (label)
    label->setTextFormat(Qt::PlainText);  // the old labels showed their texts as written
  SetShownText(widget, text);
  widget->setToolTip(QString());
  const QSize hint = widget->sizeHint();
  const QRect place = widget->geometry();
  int left = place.left();
  if (label && (label->alignment() & Qt::AlignRight)) {
    // The edge the form gave it, also when it is fitted again.
    if (!label->property(kRightAnchor).isValid())
      label->setProperty(kRightAnchor, place.right() + 1);
    left = std::max(std::min(kMargin, left), label->property(kRightAnchor).toInt() - hint.width());
  }
  int width = hint.width();
  if (left + width > right) {
    width = std::max(0, right - left);
    // What the widget adds around its text: a check box's indicator.
    const int around = hint.width() - widget->fontMetrics().horizontalAdvance(text);
    SetShownText(widget, widget->fontMetrics().elidedText(text, Qt::ElideRight,
                                                          std::max(0, width - around)));
    widget->setToolTip(text);
  }
  widget->setGeometry(left, place.top(), width, std::max(place.height(), hint.height()));
}

void YieldTo(const QWidget& label, QWidget* control) {
  const int after = label.geometry().right() + 1 + kLabelGap;
  QRect place = control->geometry();
  if (label.geometry().right() + 1 <= place.left())
    return;
  if (qobject_cast<QLabel*>(control)) {
    place.moveLeft(after);
  } else {
    place.setLeft(after);
  }
  control->setGeometry(place);
}

int RoomBefore(const QWidget& control) {
  const QRect place = control.geometry();
  return place.right() + 1 - std::min(kMinControlWidth, place.width()) - kLabelGap;
}

}  // namespace orvika
