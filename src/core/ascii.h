#pragma once
// Byte-level ASCII classes, case folding and trimming, shared by the parsers
// of URLs, requests, INI files and the known cameras, which must not depend on
// the C locale. Bytes above 0x7F are never letters or blanks.

#include <string_view>

namespace orvika::ascii {

inline bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A character of a URL scheme (RFC 3986): a letter first, then letters,
// digits, '+', '-' or '.'.
inline bool IsSchemeChar(char c, bool first) {
  if (first)
    return IsAlpha(c);
  return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A whole scheme name: a letter, then scheme characters.
inline bool IsScheme(std::string_view s) {
  if (s.empty())
    return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsSchemeChar(s[i], i == 0))
      return false;
  }
  return true;
}

// The value of a hexadecimal digit, or -1.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

inline char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal but for the case of ASCII letters.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i]))
      return false;
  }
  return true;
}

inline bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Space and tab: the blanks of header fields and INI lines.
inline constexpr std::string_view kBlanks = " \t";

inline std::string_view TrimLeft(std::string_view s, std::string_view blanks = kBlanks) {
  const size_t first = s.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

inline std::string_view TrimRight(std::string_view s, std::string_view blanks = kBlanks) {
  const size_t last = s.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// s without the given blank characters at either end.
inline std::string_view Trim(std::string_view s, std::string_view blanks = kBlanks) {
  return TrimRight(TrimLeft(s, blanks), blanks);
}

}  // namespace orvika::ascii
