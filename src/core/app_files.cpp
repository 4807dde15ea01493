/*
 * Derives the paths of the program's files from the path of its executable. For a written file,
 * the three-argument UserFile decides whether the copy is installed or its folder writable, and
 * the four-argument one turns that into a path, creating the per-user folder if needed. Delivered
 * files go through DataDir, which looks for the language file and writes nothing.
 */
#include "core/app_files.h"

#include <algorithm>
#include <system_error>

#include "core/config_home.h"
#include "core/disk_file.h"

namespace orvika {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLangExt = ".lng";

fs::path ExeDir(const fs::path& exe) {
  fs::path dir = exe.parent_path();
  // A bare name such as "orvika" has no parent; "." stands in so the folder can be tested.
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

bool IsInstalledExecutable(const fs::path& exe, const fs::path& install_bindir) {
  std::error_code ec;
  // Resolves links and ".." in the folder first, so a path that reaches /usr/bin through a link
  // counts as installed.
  const fs::path dir = fs::weakly_canonical(fs::absolute(ExeDir(exe), ec), ec);
  if (ec)
    return false;
  if (!install_bindir.empty() && dir == fs::weakly_canonical(install_bindir, ec) && !ec)
    return true;
  for (const fs::path system : {"/usr", "/opt"}) {
    // Compares whole path components: /usr/bin lies under /usr, but /usrlocal/bin does not.
    if (std::mismatch(system.begin(), system.end(), dir.begin(), dir.end()).first == system.end())
      return true;
  }
  return false;
}

void AdoptEarlierFile(const fs::path& old_file, const fs::path& file) {
  std::error_code ec;
  // An error while looking also ends it, so a file that may exist is not overwritten.
  if (fs::exists(file, ec) || ec || !IsFile(old_file))
    return;
  const FileRead old = ReadDiskFile(old_file);
  if (old.status != FileRead::Status::kOk)
    return;
  if (ReplaceDiskFile(file, old.bytes))
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
}

fs::path UserFile(const fs::path& exe, std::string_view ext) {
#ifdef ORVIKA_INSTALL_BINDIR
  return UserFile(exe, ext, fs::path(ORVIKA_INSTALL_BINDIR));
#else
  return UserFile(exe, ext, fs::path());
#endif
}

fs::path UserFile(const fs::path& exe, std::string_view ext, const fs::path& install_bindir) {
  if (IsInstalledExecutable(exe, install_bindir)) {
    const fs::path config_dir = UserConfigDir();
    // Must come before the adoption, because this call creates the folder the copy goes into.
    const fs::path file = UserFile(exe, ext, false, config_dir);
    // Without a per-user folder, file is the sibling itself and there is nothing to adopt.
    if (!config_dir.empty())
      AdoptEarlierFile(SiblingFile(exe, ext), file);
    return file;
  }
  // The per-user folder is looked up only when the executable's own cannot be written.
  const bool writable = CanWrite(ExeDir(exe));
  return UserFile(exe, ext, writable, writable ? fs::path() : UserConfigDir());
}

fs::path DataDir(const fs::path& exe) {
  const fs::path dir = ExeDir(exe);
  // The language file alone marks the folder; other delivered files are not looked for, so they
  // must sit beside it.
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
