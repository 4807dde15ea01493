#pragma once
// The text side of INI files: splitting a file into lines, the read rules for
// values and integers, and the byte-preserving edits a write makes. No I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvika::ini {

// Longest value a read returns, in characters (UTF-8 code points).
inline constexpr size_t kMaxValueChars = 2047;

// One line of the file. Offsets index the whole text: [begin, end) is the
// content without its line ending, [end, next) the line ending ("\n", "\r\n",
// a lone "\r" at the very end, or nothing on an unterminated last line).
struct Line {
  enum class Kind { kOther, kSection, kKey };
  Kind kind = Kind::kOther;
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
  std::string_view name;   // section or key name, trimmed; empty for kOther
  size_t value_begin = 0;  // kKey: offset just past the '='
};

// Splits text into lines, skipping a UTF-8 byte order mark at the start.
std::vector<Line> SplitLines(std::string_view text);

std::string_view TrimBlanks(std::string_view s);

// ASCII case-insensitive comparison of two names after trimming blanks.
bool SameName(std::string_view a, std::string_view b);

// A value as a read returns it: blanks trimmed, one pair of enclosing quotes
// removed, cut to kMaxValueChars without splitting a UTF-8 sequence.
std::string CleanValue(std::string_view raw);

// Decimal with an optional sign, or hexadecimal after "0x"/"0X" when longer
// than two characters (wrapping into 32 bits); nullopt for anything else.
std::optional<int32_t> ParseInteger(std::string_view s);

// The text with key set to value in section: the old value replaced in place,
// or a new key line after the section's last key, or a new section at the end.
// CR and LF in the value become spaces so it cannot start new lines.
std::string WithValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value);

// The text without the line of key in section; nullopt when there is no such line.
std::optional<std::string> WithoutKey(std::string_view text, std::string_view section,
                                      std::string_view key);

// Every readable value of a text, looked up by name with the first-match rules.
class Index {
 public:
  explicit Index(std::string_view text);

  // The cleaned value, or null when the section or the key has no line.
  const std::string* Find(std::string_view section, std::string_view key) const;

 private:
  using Keys = std::unordered_map<std::string, std::string>;
  std::unordered_map<std::string, Keys> sections_;
};

}  // namespace orvika::ini
