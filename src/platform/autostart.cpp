#include "platform/autostart.h"

#include <stdexcept>
#include <system_error>

#include "core/config_home.h"
#include "core/disk_file.h"

namespace orvika {
namespace {
constexpr const char* kValueName = "Orvika";

// Without a configuration folder there is no entry: nothing exists, and a
// write fails.
std::filesystem::path EntryIn(const std::filesystem::path& config_home) {
  return config_home.empty() ? config_home : config_home / "autostart" / "orvika.desktop";
}

[[noreturn]] void Fail() {
  throw std::runtime_error(std::string("Failed to set data for '") + kValueName + "'");
}
}  // namespace

Autostart::Autostart(std::filesystem::path configHome)
    : entry_(EntryIn(configHome.empty() ? ConfigHome() : configHome)) {}

bool Autostart::Exists() const {
  if (entry_.empty())
    return false;
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  return std::filesystem::exists(std::filesystem::symlink_status(entry_, ec));
}

void Autostart::Write(const std::filesystem::path& exe) const {
  if (entry_.empty())
    Fail();
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  // Replaced whole, so a crash never leaves half an entry.
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Orvika\n"
      "Comment=Always-on-top camera viewer\n"
      "Exec=" +
      DesktopExecValue(exe.string()) +
      "\n"
      "Icon=orvika\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  if (!ReplaceDiskFile(entry_, entry))
    Fail();
}

void Autostart::Remove() const noexcept {
  if (entry_.empty())
    return;
  std::error_code ec;
  std::filesystem::remove(entry_, ec);
}

std::string DesktopExecValue(const std::string& program) {
  // Quoted argument: ", `, $ and \ take a backslash; % is a field code.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The Exec key is a string value: its own escapes come on top.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

}  // namespace orvika
