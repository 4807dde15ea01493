#pragma once
// Check marks in the source and refresh menus: only the checked item carries
// one. An unchecked item is not checkable at all, so no style draws an empty
// box beside it (Fusion draws one for every checkable item).

#include <QAction>

namespace orvika {

inline void SetMark(QAction* item, bool checked) {
  item->setCheckable(checked);
  item->setChecked(checked);
}

}  // namespace orvika
