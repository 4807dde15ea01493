#pragma once
// Gives a dialog an outer size, frame included. The window manager reports
// its frame only after the window is mapped, so the client size is set
// first and corrected once the frame is known.

#include <QSize>

class QWidget;

namespace orvika {

void SetOuterSize(QWidget* window, QSize outer);

}  // namespace orvika
