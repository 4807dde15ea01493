/*
 * Serves interface texts from an INI profile, using the current language as the section name, and
 * splits the comma-separated list of languages; without an opened profile both lookups fall back
 * to values made here.
 */
#include "core/lang.h"

namespace orvika {

void Language::OpenLangFile(const std::filesystem::path& file) {
  file_ = std::make_unique<Profile>(file);
}

std::vector<std::string> Language::Languages() const {
  const std::string list = file_ ? file_->ReadString("MAIN", "LANG", "") : std::string();
  std::vector<std::string> names;
  SplitString(list, ",", names);
  return names;
}

std::string Language::LangStr(std::string_view key) const {
  if (!file_)
    return std::string(key);
  return file_->ReadString(current_, key, key);
}

void SplitString(std::string_view text, std::string_view delimiter,
                 std::vector<std::string>& list) {
  list.clear();
  if (delimiter.empty()) {
    list.emplace_back(text);
    return;
  }
  // Each pass cuts one piece off the front; what follows the last delimiter is the final piece, so
  // "a,,b" gives "a", "", "b".
  for (;;) {
    const size_t at = text.find(delimiter);
    if (at == std::string_view::npos) {
      list.emplace_back(text);
      return;
    }
    list.emplace_back(text.substr(0, at));
    text.remove_prefix(at + delimiter.size());
  }
}

}  // namespace orvika
