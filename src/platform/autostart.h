#pragma once
// Starting Orvika with the user's desktop session: an XDG autostart entry
// "orvika.desktop". It starts Orvika when present and not disabled, as the
// autostart rules say: a desktop's settings panel disables an entry with
// Hidden=true or X-GNOME-Autostart-enabled=false instead of removing it.

#include <filesystem>
#include <string>
#include <string_view>

namespace orvika {

class Autostart {
 public:
  // The entry lives in configHome/autostart; an empty configHome means
  // ConfigHome(), the folder the settings of an installed copy use too.
  explicit Autostart(std::filesystem::path configHome = {});

  const std::filesystem::path& EntryPath() const { return entry_; }

  // Whether the entry exists and is not disabled. Creates the autostart
  // folder when it is missing (failures ignored).
  bool Enabled() const;

  // Writes the entry so that it runs exe; replaces an earlier one. Throws
  // std::runtime_error("Failed to set data for 'Orvika'") when it cannot.
  void Write(const std::filesystem::path& exe) const;

  // Removes the entry; a missing entry or a failure reports nothing.
  void Remove() const noexcept;

 private:
  std::filesystem::path entry_;
};

// Whether the text of a desktop entry leaves it enabled: false when its
// [Desktop Entry] group says Hidden=true or X-GNOME-Autostart-enabled=false.
bool EntryEnabled(std::string_view entry);

// The Exec value that runs exactly this program file: quoted and escaped by
// the Desktop Entry rules (quoting, then the string-value escapes).
std::string DesktopExecValue(const std::string& program);

}  // namespace orvika
