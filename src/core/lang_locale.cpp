/*
 * Turns a language name into a locale name. The name is folded to upper case first; two letters
 * are then returned in lower case, and any other length is looked up in a fixed table of codes.
 */
#include "core/lang_locale.h"

#include <array>

#include "core/ascii.h"

namespace orvika {
namespace {

struct Entry {
  std::string_view code;  // upper case
  std::string_view locale;
};

// ISO 639-2 (bibliographic and terminology forms) and the abbreviations
// Windows gives its languages; where they disagree both are listed.
constexpr std::array kCodes{
    Entry{"ARA", "ar"},    Entry{"BUL", "bg"},    Entry{"BGR", "bg"},    Entry{"CAT", "ca"},
    Entry{"CZE", "cs"},    Entry{"CES", "cs"},    Entry{"CSY", "cs"},    Entry{"DAN", "da"},
    Entry{"GER", "de"},    Entry{"DEU", "de"},    Entry{"ENG", "en"},    Entry{"ENU", "en"},
    Entry{"SPA", "es"},    Entry{"ESP", "es"},    Entry{"ESN", "es"},    Entry{"PER", "fa"},
    Entry{"FAS", "fa"},    Entry{"FIN", "fi"},    Entry{"FRE", "fr"},    Entry{"FRA", "fr"},
    Entry{"GLA", "gd"},    Entry{"HEB", "he"},    Entry{"HRV", "hr"},    Entry{"HUN", "hu"},
    Entry{"ITA", "it"},    Entry{"JPN", "ja"},    Entry{"KOR", "ko"},    Entry{"LAV", "lv"},
    Entry{"LVI", "lv"},    Entry{"DUT", "nl"},    Entry{"NLD", "nl"},    Entry{"NNO", "nn"},
    Entry{"POL", "pl"},    Entry{"PLK", "pl"},    Entry{"POR", "pt_BR"}, Entry{"PTB", "pt_BR"},
    Entry{"RUS", "ru"},    Entry{"SLO", "sk"},    Entry{"SLK", "sk"},    Entry{"SKY", "sk"},
    Entry{"TUR", "tr"},    Entry{"TRK", "tr"},    Entry{"UKR", "uk"},    Entry{"CHI", "zh_CN"},
    Entry{"ZHO", "zh_CN"}, Entry{"CHS", "zh_CN"}, Entry{"CHT", "zh_TW"},
};

}  // namespace

std::string LocaleForLang(std::string_view lang) {
  std::string name;
  for (char c : lang) {
    // One non-letter rejects the whole name. The case change below depends on this, since flipping
    // bit 0x20 is only right for ASCII letters.
    if (!ascii::IsAlpha(c))
      return {};
    name += static_cast<char>(c & ~0x20);  // upper case
  }
  // Two letters skip the table, so an unlisted pair such as "XX" still gives "xx".
  if (name.size() == 2)
    return {static_cast<char>(name[0] | 0x20), static_cast<char>(name[1] | 0x20)};
  // The match is exact, so codes in the table must be upper case: "ptb" arrives as "PTB" and gives
  // "pt_BR". An empty name matches nothing.
  for (const Entry& entry : kCodes) {
    if (entry.code == name)
      return std::string(entry.locale);
  }
  return {};
}

}  // namespace orvika
