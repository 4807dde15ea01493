#pragma once

#include <QIcon>

namespace orvika {

// The program's icon: window, tray and about box.
QIcon AppIcon();

}  // namespace orvika
