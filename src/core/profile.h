#pragma once
// An INI file read and written key by key with the rules of the Windows
// private-profile functions, so files written by the original program and by
// hand keep working.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvika {

// Raised when a write cannot reach the file; the message is
// "Unable to write to <full path>".
class ProfileWriteError : public std::runtime_error {
 public:
  explicit ProfileWriteError(const std::filesystem::path& path);
};

// Every read looks at the file as it is on disk now and every write reaches
// the disk at once (temporary file + rename), so there is nothing to flush and
// a crash never leaves a half-written file.
//
// Rules: section and key names match case-insensitively (ASCII), the first
// matching section and key win; read values lose surrounding blanks and one
// pair of enclosing quotes (" or ') and are cut to 2047 characters; a write
// replaces the value in place and keeps every other byte of the file, appends
// a missing key at the end of its section and a missing section at the end of
// the file. Text is UTF-8.
class Profile {
 public:
  explicit Profile(std::filesystem::path path);
  // A copy starts with an empty cache of its own.
  Profile(const Profile& other);
  Profile& operator=(const Profile& other);
  Profile(Profile&&) noexcept;
  Profile& operator=(Profile&&) noexcept;
  ~Profile();

  const std::filesystem::path& FileName() const { return path_; }

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Many keys of one section from a single look at the file, so they all
  // come from the same contents.
  std::vector<std::string> ReadStrings(std::string_view section,
                                       const std::vector<std::string>& keys,
                                       std::string_view def) const;
  // Decimal, or hexadecimal after "0x"/"0X" when longer than two characters;
  // anything else gives def.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // Read as an integer; non-zero is true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Throw ProfileWriteError when the file cannot be written.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  // Removes the key's line; a missing key or file, or a failing write, is no error.
  void DeleteKey(std::string_view section, std::string_view key) noexcept;

 private:
  struct Cache;

  std::filesystem::path path_;
  // The absolute, normalized path: the one written to and named in errors.
  std::filesystem::path full_path_;
  // The last parse of the file, reused while the file on disk is unchanged so
  // that repeated reads parse the file only once.
  std::unique_ptr<Cache> cache_;
};

}  // namespace orvika
