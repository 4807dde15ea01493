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

bool Autostart::Enabled() const {
  if (entry_.empty())
    return false;
  std::error_code ec;
  std::filesystem::create_directories(entry_.parent_path(), ec);
  if (!std::filesystem::exists(std::filesystem::symlink_status(entry_, ec)))
    return false;
  // An entry that cannot be read is there all the same; the session's
  // starter would try it, so it counts as on.
  const FileRead read = ReadDiskFile(entry_);
  return read.status != FileRead::Status::kOk || EntryEnabled(read.bytes);
}

bool EntryEnabled(std::string_view entry) {
  bool in_group = false;
  while (!entry.empty()) {
    const size_t end = entry.find('\n');
    std::string_view line = entry.substr(0, end);
    entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_group || eq == std::string_view::npos)
      continue;
    // Keys are case-sensitive; spaces around "=" are allowed.
    std::string_view key = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ')
      key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false"))
      return false;
  }
  return true;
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
