// One write or delete on arbitrary file bytes. Input: op byte, then
// section NUL key NUL value NUL file bytes. After the edit the target key
// reads back as written (cleaned by the read rules), every other readable
// key reads as before, and the bytes outside the edited line stay.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/profile.h"
#include "fuzz_support.h"
#include "ini_model.h"

namespace {

using orvika::fuzz::NameKey;
using orvika::fuzz::Show;

// The order is part of the input format: the first input byte modulo 4 picks the operation, so
// byte 7 gives 3, a delete. Reordering would change what stored inputs do.
enum class Op { kWriteString, kWriteInteger, kWriteBool, kDelete };

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Names a written line can carry and be read back by: a section without a
// line feed, a key that is not a comment or header and has no '=' of its own.
bool Representable(std::string_view section, std::string_view key) {
  // Judged on the trimmed key because blanks don't hide a comment mark: " ;x" must count as
  // starting with ';'. A key of blanks only passes, and the empty test has to come before front(),
  // which needs at least one character.
  const std::string_view k = TrimBlanks(key);
  return section.find('\n') == std::string_view::npos &&
         k.find_first_of("\n=") == std::string_view::npos &&
         (k.empty() || (k.front() != ';' && k.front() != '['));
}

bool SameTarget(const std::pair<std::string, std::string>& name, std::string_view section,
                std::string_view key) {
  return NameKey(name.first) == NameKey(section) && NameKey(name.second) == NameKey(key);
}

// Swaps one byte for one, so "a\r\nb" becomes "a", two spaces, "b". The caller runs ModelClean on
// the result, which then trims any spaces this leaves at the ends.
std::string OneLine(std::string_view value) {
  std::string out(value);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Bytes of before that after does not keep, and bytes after adds, once the
// longest common prefix and suffix are set aside.
struct Change {
  // Both are views into the strings given to Diff, which must outlive them.
  std::string_view removed;
  std::string_view added;
};

// For "a=1\n" and "a=12\n" the prefix is "a=1" and the suffix "\n", so nothing was removed and "2"
// was added.
Change Diff(std::string_view before, std::string_view after) {
  size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
    ++prefix;
  size_t suffix = 0;
  // The limits keep the suffix out of the bytes the prefix has claimed. For "aa" and "aaa" the
  // prefix takes 2 and leaves a suffix of 0; an overlap would make the lengths below wrap around.
  while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return {before.substr(prefix, before.size() - prefix - suffix),
          after.substr(prefix, after.size() - prefix - suffix)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvika;
  if (size < 1)
    return 0;
  const Op op = static_cast<Op>(data[0] % 4);
  // The fields are views into data, and the file bytes come last so that they may hold NULs
  // themselves.
  const auto fields =
      fuzz::SplitFields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 4);
  const std::string_view section = fields[0], key = fields[1], value = fields[2], text = fields[3];
  const std::filesystem::path file = fuzz::ScratchDir() / "write.ini";
  fuzz::WriteWholeFile(file, text);

  // A default that tells a missing key from an empty value. The literal is in two pieces because
  // the 'a' and 'b' of "absent" would otherwise be read as further hex digits of \x01.
  const std::string kAbsent =
      "\x01"
      "absent\x02";
  // The same object reads before the edit, makes it and reads afterwards, so an answer it kept
  // from before the edit would fail the checks below.
  Profile ini(file);
  const auto names = fuzz::ReadableNames(text);
  // Runs parallel to names: entry i is the value of names[i] before the edit, so it must be filled
  // before the switch.
  std::vector<std::string> old_values;
  for (const auto& [s, k] : names)
    old_values.push_back(ini.ReadString(s, k, kAbsent));

  // Takes up to four bytes of value and leaves the rest zero, so a short value still gives a
  // defined number. On a little-endian machine "A" gives 65, which kWriteBool turns into "1" by
  // its lowest bit.
  int32_t number = 0;
  if (!value.empty())
    std::memcpy(&number, value.data(), std::min(value.size(), sizeof number));
  std::string written;
  try {
    switch (op) {
      case Op::kWriteString:
        ini.WriteString(section, key, value);
        written = fuzz::ModelClean(OneLine(value));
        break;
      case Op::kWriteInteger:
        ini.WriteInteger(section, key, number);
        written = std::to_string(number);
        break;
      case Op::kWriteBool:
        ini.WriteBool(section, key, number & 1);
        written = (number & 1) ? "1" : "0";
        break;
      case Op::kDelete:
        ini.DeleteKey(section, key);
        break;
    }
  } catch (const ProfileWriteError& e) {
    // This also holds for names Representable turns down: they may fail to read back, but the
    // write must not throw ProfileWriteError.
    FUZZ_CHECK(false, std::string("write failed: ") + e.what());
  }

  const std::string after = fuzz::ReadWholeFile(file);
  const std::string context = "op " + std::to_string(static_cast<int>(op)) + " section " +
                              Show(section) + " key " + Show(key) + " value " + Show(value) +
                              "\nbefore " + Show(text) + "\nafter  " + Show(after);
  const Change change = Diff(text, after);

  if (op == Op::kDelete) {
    const size_t lines_before = fuzz::KeyLineCount(text, section, key);
    const size_t lines_after = fuzz::KeyLineCount(after, section, key);
    if (lines_before == 0) {
      FUZZ_CHECK(after == text, "deleting a missing key changed the file\n" + context);
    } else {
      // With duplicates only one line may go: three lines named key must leave two.
      FUZZ_CHECK(lines_after + 1 == lines_before, "delete did not remove one line\n" + context);
      // A last line without a line feed removes none, hence at most one rather than exactly one.
      FUZZ_CHECK(change.added.empty() &&
                     std::count(change.removed.begin(), change.removed.end(), '\n') <= 1,
                 "delete touched more than the key's line\n" + context);
    }
    // The key may still be readable here, since a duplicate further down becomes the first one
    // once its predecessor is gone. The model decides which value, or none, is right.
    const std::optional<std::string> model = fuzz::ModelRead(after, section, key);
    FUZZ_CHECK(ini.ReadString(section, key, kAbsent) == model.value_or(kAbsent),
               "read after delete differs from the model\n" + context);
  } else {
    // Added line feeds are fine, as a new key or section needs them. A removed one would mean the
    // edit ran past the end of a line. This is checked for every name, representable or not.
    FUZZ_CHECK(change.removed.find('\n') == std::string_view::npos,
               "write removed more than one value\n" + context);
    if (Representable(section, key)) {
      const std::string got = ini.ReadString(section, key, kAbsent);
      FUZZ_CHECK(got == written,
                 "read back " + Show(got) + ", want " + Show(written) + "\n" + context);
      // The default ~number differs from number in every bit (5 gives -6), so a read that falls
      // back to it cannot pass.
      if (op == Op::kWriteInteger)
        FUZZ_CHECK(ini.ReadInteger(section, key, ~number) == number,
                   "integer did not read back\n" + context);
    }
  }

  // A name that is not representable can read back as something else: key "x=y" makes a line whose
  // key is x. Other keys may then rightly change, so they are compared only when that cannot
  // happen.
  if (op == Op::kDelete || Representable(section, key)) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (SameTarget(names[i], section, key))
        continue;
      const std::string now = ini.ReadString(names[i].first, names[i].second, kAbsent);
      FUZZ_CHECK(now == old_values[i], "[" + names[i].first + "] " + names[i].second +
                                           " changed from " + Show(old_values[i]) + " to " +
                                           Show(now) + "\n" + context);
    }
    // And the edit made no other key readable.
    for (const auto& name : fuzz::ReadableNames(after)) {
      if (SameTarget(name, section, key))
        continue;
      // Matched by NameKey, since names keep the spelling of the file.
      const bool known = std::any_of(names.begin(), names.end(), [&](const auto& n) {
        return NameKey(n.first) == NameKey(name.first) && NameKey(n.second) == NameKey(name.second);
      });
      FUZZ_CHECK(known, "[" + name.first + "] " + name.second + " appeared\n" + context);
    }
  }
  return 0;
}
