#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace orvika {
namespace {
constexpr const char* kValueName = "Orvika";

std::filesystem::path DefaultConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/") / ".config";
}

[[noreturn]] void Fail() {
  throw std::runtime_error(std::string("Failed to set data for '") + kValueName + "'");
}
}  // namespace

Autostart::Autostart(std::filesystem::path configHome)
    : entry_((configHome.empty() ? DefaultConfigHome() : configHome) / "autostart" /
             "orvika.desktop") {}

bool Autostart::Exists() const {
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  return std::filesystem::exists(std::filesystem::symlink_status(entry_, ec));
}

void Autostart::Write(const std::filesystem::path& exe) const {
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  // A temporary file and a rename, so a crash never leaves half an entry.
  std::random_device random;
  const std::filesystem::path temp =
      entry_.parent_path() / (".orvika.desktop." + std::to_string(random()));
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Orvika\n"
           "Comment=Always-on-top camera viewer\n"
        << "Exec=" << DesktopExecValue(exe.string()) << "\n"
        << "Icon=orvika\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      Fail();
    }
  }
  std::filesystem::rename(temp, entry_, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    Fail();
  }
}

void Autostart::Remove() const noexcept {
  std::error_code ec;
  std::filesystem::remove(entry_, ec);
}

std::string DesktopExecValue(const std::string& program) {
  // Quoted argument: ", `, $ and \ take a backslash; % is a field code.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The Exec key is a string value: its own escapes come on top.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace orvika
