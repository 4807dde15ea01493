#pragma once
// Where the program's own files are: the settings and camera list it writes,
// and the language file and first-run pages it was delivered with.

#include <filesystem>
#include <string_view>

namespace orvika {

// The executable's path with its last suffix replaced by ext (".ini"), or ext
// appended when the name has no suffix ("orvika" -> "orvika.ini").
std::filesystem::path SiblingFile(const std::filesystem::path& exe, std::string_view ext);

// The per-user folder for the files an installed copy writes: orvika in
// ConfigHome(). Empty when there is no configuration folder.
std::filesystem::path UserConfigDir();

// A file the program writes (".ini", ".lst"). Beside the executable when
// exe_dir_writable; otherwise in config_dir, named like the executable, and
// config_dir is created (mode 0700) so the first write can land. With no
// config_dir the file stays beside the executable, where a write reports the
// failure.
std::filesystem::path UserFile(const std::filesystem::path& exe, std::string_view ext,
                               bool exe_dir_writable, const std::filesystem::path& config_dir);
// Whether exe is an installed copy: in install_bindir (the folder this build
// installs to) or anywhere under /usr or /opt. Such a copy keeps its files in
// the per-user folder even where it may write beside itself (as root may in
// /usr/bin).
bool IsInstalledExecutable(const std::filesystem::path& exe,
                           const std::filesystem::path& install_bindir);

// Copies the file an earlier version left at old_file to file, once: only
// when file does not exist yet and old_file does. old_file is left as it is;
// the copy is for the owner alone (mode 0600). Errors leave file absent.
void AdoptEarlierFile(const std::filesystem::path& old_file, const std::filesystem::path& file);

// The file an executable really writes: an installed copy's (see above) in
// UserConfigDir(), adopting what an earlier version wrote beside it;
// otherwise beside the executable when its folder may be written, else in
// UserConfigDir().
std::filesystem::path UserFile(const std::filesystem::path& exe, std::string_view ext);
// The same with the folder this build installs to given.
std::filesystem::path UserFile(const std::filesystem::path& exe, std::string_view ext,
                               const std::filesystem::path& install_bindir);

// The folder of the delivered files: the executable's own folder when it
// holds the language file; otherwise share/orvika beside that folder
// (<prefix>/share/orvika for <prefix>/bin/orvika, where the install rules put
// them) when it holds the language file; otherwise the executable's folder.
std::filesystem::path DataDir(const std::filesystem::path& exe);
// A delivered file (".lng") named like the executable, in DataDir(exe).
std::filesystem::path DataFile(const std::filesystem::path& exe, std::string_view ext);

}  // namespace orvika
