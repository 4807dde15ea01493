/*
 * Reads two startup variables from the environment and keeps only values that pass the length and
 * character check.
 */
#include "core/launch_tokens.h"

#include <algorithm>
#include <cstdlib>

namespace orvika {
namespace {

std::string Usable(const char* value) {
  return value && IsUsableLaunchToken(value) ? std::string(value) : std::string();
}

}  // namespace

bool IsUsableLaunchToken(std::string_view token) {
  // Bytes above 0x7f fail whether char is signed (below ' ') or unsigned (above '~').
  return !token.empty() && token.size() <= kMaxLaunchToken &&
         std::all_of(token.begin(), token.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

LaunchTokens LaunchTokensFromEnvironment() {
  return {Usable(std::getenv("XDG_ACTIVATION_TOKEN")), Usable(std::getenv("DESKTOP_STARTUP_ID"))};
}

}  // namespace orvika
