#include "core/config_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvika {
namespace {

namespace fs = std::filesystem;

fs::path HomeFromPasswd() {
  std::vector<char> buf(16384);
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_dir) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

fs::path ConfigHome(const char* xdg_config_home, const char* home) {
  if (xdg_config_home && fs::path(xdg_config_home).is_absolute())
    return fs::path(xdg_config_home);
  if (home && fs::path(home).is_absolute())
    return fs::path(home) / ".config";
  return {};
}

fs::path ConfigHome() {
  const char* home = std::getenv("HOME");
  const fs::path fallback = (home && *home) ? fs::path() : HomeFromPasswd();
  return ConfigHome(std::getenv("XDG_CONFIG_HOME"), fallback.empty() ? home : fallback.c_str());
}

}  // namespace orvika
