#pragma once
// The locale a language of the language file stands for, so that texts the
// toolkit draws itself (standard buttons, edit menus) follow the same choice.

#include <string>
#include <string_view>

namespace orvika {

// A locale name ("ru", "pt_BR") for a language name of the language file:
// a three-letter code as ISO 639-2 or Windows writes it ("RUS", "DEU", "GER",
// "PTB"), or a two-letter ISO 639-1 code ("ru"), in any case. Empty when the
// name is none of these.
std::string LocaleForLang(std::string_view lang);

}  // namespace orvika
