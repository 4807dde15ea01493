#include "core/lang.h"

namespace orvika {

std::string CurrentLang;
std::unique_ptr<Profile> LangFile;

std::string LangStr(std::string_view key) {
  if (!LangFile)
    return std::string(key);
  return LangFile->ReadString(CurrentLang, key, key);
}

void SplitString(std::string_view text, std::string_view delimiter,
                 std::vector<std::string>& list) {
  list.clear();
  if (delimiter.empty()) {
    list.emplace_back(text);
    return;
  }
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
