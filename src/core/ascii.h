#pragma once
// Byte-level ASCII classes shared by the URL and request parsers, which must
// not depend on the C locale.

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

}  // namespace orvika::ascii
