#pragma once
// Which Qt platform plugin runs the program. In a Wayland session it runs
// through XWayland unless the user chose otherwise: a native Wayland client
// cannot keep its window on top, place it, or be dragged with every button.

#include <string>
#include <vector>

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

// The command line for the application object: the program's own, with
// "-platform xcb" added when PreferXcb holds for this process. The choice
// goes to Qt alone: set in the environment, it would pass to every program
// Orvika opens (a browser, a viewer) and make a Wayland program run as an X
// one. Lives as long as the application object, which keeps argv.
class PlatformArguments {
 public:
  PlatformArguments(int argc, char** argv);
  PlatformArguments(const PlatformArguments&) = delete;
  PlatformArguments& operator=(const PlatformArguments&) = delete;

  int& Argc() { return argc_; }
  char** Argv() { return pointers_.data(); }

 private:
  std::vector<std::string> added_;
  std::vector<char*> pointers_;  // null-terminated, as main's argv
  int argc_ = 0;
};

}  // namespace orvika
