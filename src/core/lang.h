#pragma once
// User-interface texts from the language file "<exe>.lng": section "MAIN" key
// "LANG" lists the languages, one section per language holds the texts.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile.h"

namespace orvika {

// The section texts are read from; set at start-up from the settings.
extern std::string CurrentLang;
// The language file, opened once at start-up; null until then.
extern std::unique_ptr<Profile> LangFile;

// The text for key in CurrentLang, or key itself when the file, the section or
// the key is missing. Never fails.
std::string LangStr(std::string_view key);

// Splits text at every occurrence of delimiter; k occurrences give k + 1
// pieces, empty pieces kept, nothing trimmed, an empty text gives one empty
// piece. An empty delimiter gives the whole text as one piece.
void SplitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& list);

}  // namespace orvika
