// Reads of one key from arbitrary file bytes. Input: section NUL key NUL
// file bytes. The Profile's answer must match the plain model, whatever the
// spelling of the names, and integers must follow their documented forms.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/profile.h"
#include "fuzz_support.h"
#include "ini_model.h"

namespace {

using orvika::fuzz::Show;

// Decimal with an optional sign in range, or "0x" and up to eight hex digits
// (more when they are leading zeros), wrapping into 32 bits.
std::optional<int32_t> ModelInteger(const std::string& s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    const size_t digits = s.find_first_not_of('0', 2);
    if (digits == std::string::npos)
      return 0;
    if (s.size() - digits > 8)
      return std::nullopt;
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data() + digits, s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size())
      return std::nullopt;
    return static_cast<int32_t>(v);
  }
  const size_t start = (!s.empty() && s[0] == '+') ? 1 : 0;
  // from_chars accepts a '-' but not "+-" or "-+"; refuse a sign after '+'.
  if (start == 1 && s.size() > 1 && s[1] == '-')
    return std::nullopt;
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size() || s.size() == start)
    return std::nullopt;
  return v;
}

std::string Flipped(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return " " + out + "\t";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvika;
  const auto fields =
      fuzz::SplitFields(std::string_view(reinterpret_cast<const char*>(data), size), 3);
  const std::string_view section = fields[0], key = fields[1], text = fields[2];
  const std::filesystem::path file = fuzz::ScratchDir() / "read.ini";
  fuzz::WriteWholeFile(file, text);

  const std::string kAbsent =
      "\x01"
      "absent\x02";
  const Profile ini(file);
  const std::string got = ini.ReadString(section, key, kAbsent);
  const std::optional<std::string> want = fuzz::ModelRead(text, section, key);
  const std::string context = "section " + Show(section) + " key " + Show(key) + "\nfile " +
                              Show(text) + "\ngot " + Show(got);
  FUZZ_CHECK(
      want ? got == *want : got == kAbsent,
      "ReadString differs from the model (" + (want ? Show(*want) : "absent") + ")\n" + context);
  FUZZ_CHECK(fuzz::CharCount(got) <= 2047, "value over 2047 characters\n" + context);
  FUZZ_CHECK(!want || text.find(got) != std::string_view::npos,
             "value is not a piece of the file\n" + context);

  // Same answer from the cache, and under other spellings of the names.
  FUZZ_CHECK(ini.ReadString(section, key, kAbsent) == got, "second read differs\n" + context);
  const Profile other(file);
  FUZZ_CHECK(other.ReadString(Flipped(section), Flipped(key), kAbsent) == got,
             "names matched case-sensitively or untrimmed\n" + context);

  const int32_t def = static_cast<int32_t>(0x5eed1234);
  const int32_t number = ini.ReadInteger(section, key, def);
  const std::optional<int32_t> model_number = want ? ModelInteger(*want) : std::nullopt;
  FUZZ_CHECK(number == model_number.value_or(def),
             "ReadInteger gave " + std::to_string(number) + "\n" + context);
  FUZZ_CHECK(ini.ReadBool(section, key, true) == (model_number.value_or(1) != 0),
             "ReadBool disagrees with ReadInteger\n" + context);
  return 0;
}
