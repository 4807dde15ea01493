#pragma once
// Starting Orvika with the user's desktop session: an XDG autostart entry
// "orvika.desktop" whose presence is the switch.

#include <filesystem>
#include <string>

namespace orvika {

class Autostart {
 public:
  // The entry lives in configHome/autostart; an empty configHome means
  // ConfigHome(), the folder the settings of an installed copy use too.
  explicit Autostart(std::filesystem::path configHome = {});

  const std::filesystem::path& EntryPath() const { return entry_; }

  // Whether the entry exists, whatever it holds. Creates the autostart folder
  // when it is missing (failures ignored).
  bool Exists() const;

  // Writes the entry so that it runs exe; replaces an earlier one. Throws
  // std::runtime_error("Failed to set data for 'Orvika'") when it cannot.
  void Write(const std::filesystem::path& exe) const;

  // Removes the entry; a missing entry or a failure reports nothing.
  void Remove() const noexcept;

 private:
  std::filesystem::path entry_;
};

// The Exec value that runs exactly this program file: quoted and escaped by
// the Desktop Entry rules (quoting, then the string-value escapes).
std::string DesktopExecValue(const std::string& program);

}  // namespace orvika
