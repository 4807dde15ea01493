#pragma once
// What a desktop starts a program with so that the window it opens may take
// the focus: XDG_ACTIVATION_TOKEN (Wayland's activation) and
// DESKTOP_STARTUP_ID (X11's startup notification). A later start of the
// program that only asks the running copy to come forward hands them over.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvika {

struct LaunchTokens {
  std::string activation;  // XDG_ACTIVATION_TOKEN
  std::string startup_id;  // DESKTOP_STARTUP_ID

  bool operator==(const LaunchTokens&) const = default;
};

// The longest token taken; real ones run from tens to a few hundred bytes.
inline constexpr size_t kMaxLaunchToken = 1024;

// A token comes from outside: only 1 to kMaxLaunchToken printable ASCII
// characters (space to '~') are taken.
bool IsUsableLaunchToken(std::string_view token);

// This process's tokens, from its environment; an unusable one stays empty.
// Read before the application object exists: Qt's X11 plugin takes
// DESKTOP_STARTUP_ID out of the environment.
LaunchTokens LaunchTokensFromEnvironment();

}  // namespace orvika
