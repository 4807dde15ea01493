#include "core/app_files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace orvika {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLangExt = ".lng";

fs::path ExeDir(const fs::path& exe) {
  fs::path dir = exe.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Each missing folder of the chain is made private to the user; errors are
// left for the first write to report with the file's name.
void MakeDirs(const fs::path& dir) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);
  }
}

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

bool IsFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

fs::path SiblingFile(const fs::path& exe, std::string_view ext) {
  fs::path file = exe;
  file.replace_extension(fs::path(ext));
  return file;
}

fs::path UserConfigDir(const char* xdg_config_home, const char* home) {
  // Relative values are ignored, as the base directory rules ask.
  if (xdg_config_home && fs::path(xdg_config_home).is_absolute())
    return fs::path(xdg_config_home) / "orvika";
  if (home && fs::path(home).is_absolute())
    return fs::path(home) / ".config" / "orvika";
  return {};
}

fs::path UserConfigDir() {
  const char* home = std::getenv("HOME");
  const fs::path fallback = (home && *home) ? fs::path() : HomeFromPasswd();
  return UserConfigDir(std::getenv("XDG_CONFIG_HOME"), fallback.empty() ? home : fallback.c_str());
}

fs::path UserFile(const fs::path& exe, std::string_view ext, bool exe_dir_writable,
                  const fs::path& config_dir) {
  if (exe_dir_writable || config_dir.empty())
    return SiblingFile(exe, ext);
  MakeDirs(config_dir);
  return SiblingFile(config_dir / exe.filename(), ext);
}

fs::path UserFile(const fs::path& exe, std::string_view ext) {
  const bool writable = ::access(ExeDir(exe).c_str(), W_OK) == 0;
  return UserFile(exe, ext, writable, writable ? fs::path() : UserConfigDir());
}

fs::path DataDir(const fs::path& exe) {
  const fs::path dir = ExeDir(exe);
  if (IsFile(SiblingFile(exe, kLangExt)))
    return dir;
  const fs::path shared = dir.parent_path() / "share" / "orvika";
  if (IsFile(SiblingFile(shared / exe.filename(), kLangExt)))
    return shared;
  return dir;
}

fs::path DataFile(const fs::path& exe, std::string_view ext) {
  return SiblingFile(DataDir(exe) / exe.filename(), ext);
}

}  // namespace orvika
