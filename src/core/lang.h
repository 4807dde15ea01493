#pragma once
// User-interface texts from the language file "<exe>.lng": section "MAIN" key
// "LANG" lists the languages, one section per language holds the texts.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/profile.h"

namespace orvika {

// The language chosen and the file its texts come from. One thread (the
// UI's) changes it; the dialogs read it through LangStr.
class Language {
 public:
  // The section texts are read from; set at start-up from the settings.
  const std::string& CurrentLang() const { return current_; }
  void SetCurrentLang(std::string lang) { current_ = std::move(lang); }

  // Opens the language file (LangFile); until then every text is its key.
  void OpenLangFile(const std::filesystem::path& file);

  // The languages the file lists, as written; one empty name without a file.
  std::vector<std::string> Languages() const;

  // The text for key in CurrentLang, or key itself when the file, the
  // section or the key is missing. Never fails.
  std::string LangStr(std::string_view key) const;

 private:
  std::string current_;
  std::unique_ptr<Profile> file_;
};

// Splits text at every occurrence of delimiter; k occurrences give k + 1
// pieces, empty pieces kept, nothing trimmed, an empty text gives one empty
// piece. An empty delimiter gives the whole text as one piece.
void SplitString(std::string_view text, std::string_view delimiter, std::vector<std::string>& list);

}  // namespace orvika
