#pragma once

#include <QIcon>

namespace orvika {

// The program's icon: window, tray and about box. The desktop's icon theme
// wins ("orvika", installed under share/icons/hicolor), so the panel shows
// what the menus and docks show; without it, the built-in copy.
QIcon AppIcon();

// Looks the icon up afresh (AppIcon keeps the first answer).
QIcon LoadAppIcon();

// The icon built into the program, in every size the installed theme has.
QIcon BuiltInAppIcon();

}  // namespace orvika
