#pragma once

#include <QString>

namespace orvika {

// Caption of the main window, the error boxes and the tray tip.
inline const QString kAppTitle = QStringLiteral("Orvika");

}  // namespace orvika
