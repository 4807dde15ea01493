/*
 * Decides from the environment and the command line whether to append two arguments to a copy of
 * argv. PreferXcb judges only the values passed in; the constructor reads the real variables for
 * it. The resulting pointers borrow from main's argv and from added_, so both must outlive their
 * use.
 */
#include "platform/display_platform.h"

#include <cstdlib>
#include <cstring>

namespace orvika {
namespace {

bool Set(const char* value) {
  return value != nullptr && *value != '\0';
}

// Qt reads "-platform <name>" and "--platform <name>" anywhere on the line.
bool PlatformArgument(int argc, const char* const* argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      return true;
  }
  return false;
}

}  // namespace

bool PreferXcb(const DisplayEnvironment& env, int argc, const char* const* argv) {
  const bool wayland =
      Set(env.wayland_display) ||
      (Set(env.xdg_session_type) && std::strcmp(env.xdg_session_type, "wayland") == 0);
  return wayland && Set(env.display) && !Set(env.qt_qpa_platform) && !PlatformArgument(argc, argv);
}

PlatformArguments::PlatformArguments(int argc, char** argv) {
  pointers_.assign(argv, argv + argc);
  const DisplayEnvironment env{std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                               std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE")};
  if (PreferXcb(env, argc, argv)) {
    added_ = {"-platform", "xcb"};
    for (std::string& arg : added_)
      pointers_.push_back(arg.data());
  }
  // Counted before the terminator goes in: three arguments plus the added two give argc 5 and six
  // pointers.
  argc_ = static_cast<int>(pointers_.size());
  pointers_.push_back(nullptr);
}

}  // namespace orvika
