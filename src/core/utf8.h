#pragma once
// UTF-8 text cut to a number of characters (code points).

#include <cstddef>
#include <string_view>

namespace orvika::utf8 {

// The first max_chars code points of text, never cut inside a sequence:
// continuation bytes (10xxxxxx) never start a character.
inline std::string_view CutToCodePoints(std::string_view text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++chars > max_chars)
      return text.substr(0, i);
  }
  return text;
}

}  // namespace orvika::utf8
