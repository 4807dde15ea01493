#pragma once
// The user's configuration folder by the XDG base directory rules: the one
// place that reads $XDG_CONFIG_HOME, $HOME and the password database, so the
// settings of an installed copy, the known cameras and the autostart entry
// always agree on it.

#include <filesystem>

namespace orvika {

// xdg_config_home when it is absolute, else <home>/.config when home is
// absolute; relative values are ignored, as the rules ask. Empty when
// neither gives an absolute folder.
std::filesystem::path ConfigHome(const char* xdg_config_home, const char* home);

// The same from $XDG_CONFIG_HOME and $HOME, or the password database's home
// folder when HOME is unset or empty.
std::filesystem::path ConfigHome();

}  // namespace orvika
