#include "core/app_files.h"

#include <system_error>

#include "core/config_home.h"
#include "core/disk_file.h"

namespace orvika {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLangExt = ".lng";

fs::path ExeDir(const fs::path& exe) {
  fs::path dir = exe.parent_path();
  return dir.empty() ? fs::path(".") : dir;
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

fs::path UserConfigDir() {
  const fs::path home = ConfigHome();
  return home.empty() ? home : home / "orvika";
}

fs::path UserFile(const fs::path& exe, std::string_view ext, bool exe_dir_writable,
                  const fs::path& config_dir) {
  if (exe_dir_writable || config_dir.empty())
    return SiblingFile(exe, ext);
  // Errors are left for the first write to report with the file's name.
  MakePrivateDirs(config_dir);
  return SiblingFile(config_dir / exe.filename(), ext);
}

fs::path UserFile(const fs::path& exe, std::string_view ext) {
  const bool writable = CanWrite(ExeDir(exe));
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
