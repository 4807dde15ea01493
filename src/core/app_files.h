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
// The same, with the executable's folder tested for writing and
// UserConfigDir().
std::filesystem::path UserFile(const std::filesystem::path& exe, std::string_view ext);

// The folder of the delivered files: the executable's own folder when it
// holds the language file; otherwise share/orvika beside that folder
// (<prefix>/share/orvika for <prefix>/bin/orvika, where the install rules put
// them) when it holds the language file; otherwise the executable's folder.
std::filesystem::path DataDir(const std::filesystem::path& exe);
// A delivered file (".lng") named like the executable, in DataDir(exe).
std::filesystem::path DataFile(const std::filesystem::path& exe, std::string_view ext);

}  // namespace orvika
