#pragma once
// Which Qt platform plugin runs the program. In a Wayland session it runs
// through XWayland unless the user chose otherwise: a native Wayland client
// cannot keep its window on top, place it, or be dragged with every button.

namespace orvika {

// What the choice depends on; a null or empty variable counts as unset.
struct DisplayEnvironment {
  const char* qt_qpa_platform = nullptr;   // QT_QPA_PLATFORM
  const char* display = nullptr;           // DISPLAY
  const char* wayland_display = nullptr;   // WAYLAND_DISPLAY
  const char* xdg_session_type = nullptr;  // XDG_SESSION_TYPE
};

// True when the xcb platform should be chosen for the user: a Wayland session
// with an X server at hand, and no platform named in QT_QPA_PLATFORM or by a
// "-platform" / "--platform" argument.
bool PreferXcb(const DisplayEnvironment& env, int argc, const char* const* argv);

// Sets QT_QPA_PLATFORM=xcb when PreferXcb holds for this process. Must run
// before the application object exists.
void PreferXcbUnderWayland(int argc, const char* const* argv);

}  // namespace orvika
