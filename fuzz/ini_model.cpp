/*
 * Answers lookups on INI text by splitting it anew on each call and scanning the lines, with no
 * state kept between calls. KeyLines finds the key lines that ModelRead and KeyLineCount work
 * from; SectionValues and ReadableNames walk the lines themselves under the same rule that only
 * the first section of a name counts. Names are compared through NameKey and values pass through
 * ModelClean.
 */
#include "ini_model.h"

#include <set>

#include "core/ini_text.h"

namespace orvika::fuzz {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

using Kind = ini::Line::Kind;

// Indexes of the key lines named key in the first section named section.
std::vector<size_t> KeyLines(const std::vector<ini::Line>& lines, std::string_view section,
                             std::string_view key) {
  std::vector<size_t> found;
  const std::string want_section = NameKey(section);
  const std::string want_key = NameKey(key);
  size_t i = 0;
  // Only a header can match, so an empty section name does not pick up keys above the first
  // header.
  while (i < lines.size() &&
         !(lines[i].kind == Kind::kSection && NameKey(lines[i].name) == want_section)) {
    ++i;
  }
  if (i == lines.size())
    return found;
  // Stops at the next header even if it repeats the name: in [a] k=1 [b] [A] k=2, a lookup in a
  // finds only the first k.
  for (++i; i < lines.size() && lines[i].kind != Kind::kSection; ++i) {
    if (lines[i].kind == Kind::kKey && NameKey(lines[i].name) == want_key)
      found.push_back(i);
  }
  return found;
}

}  // namespace

std::vector<std::string_view> SplitFields(std::string_view data, size_t count) {
  std::vector<std::string_view> fields;
  for (size_t i = 0; i + 1 < count; ++i) {
    const size_t nul = data.find('\0');
    if (nul == std::string_view::npos) {
      fields.push_back(data);
      // With no NUL left this field takes all the rest and the later ones come out empty: "a" NUL
      // "b" with count 4 gives "a", "b", "", "". The result has count entries for any count above
      // zero, so callers may index it unchecked.
      data = {};
    } else {
      fields.push_back(data.substr(0, nul));
      data.remove_prefix(nul + 1);
    }
  }
  fields.push_back(data);
  return fields;
}

std::string NameKey(std::string_view name) {
  std::string out(Trim(name));
  for (char& c : out) {
    // Done by hand so that the locale plays no part and UTF-8 bytes stay as they are.
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> ModelRead(std::string_view text, std::string_view section,
                                     std::string_view key) {
  const std::vector<ini::Line> lines = ini::SplitLines(text);
  const std::vector<size_t> found = KeyLines(lines, section, key);
  if (found.empty())
    return std::nullopt;
  const ini::Line& line = lines[found.front()];
  // The offsets count from the start of text, so they fit only the text the lines were split from.
  return ModelClean(text.substr(line.value_begin, line.end - line.value_begin));
}

size_t KeyLineCount(std::string_view text, std::string_view section, std::string_view key) {
  return KeyLines(ini::SplitLines(text), section, key).size();
}

std::map<std::string, std::vector<std::string>> SectionValues(std::string_view text,
                                                              std::string_view section) {
  std::map<std::string, std::vector<std::string>> values;
  const std::string want = NameKey(section);
  bool inside = false;
  for (const ini::Line& line : ini::SplitLines(text)) {
    if (line.kind == Kind::kSection) {
      if (inside)
        break;
      inside = NameKey(line.name) == want;
    } else if (line.kind == Kind::kKey && inside) {
      // Duplicates are kept in file order, so the first entry is the value ModelRead gives for
      // that key.
      values[NameKey(line.name)].push_back(
          ModelClean(text.substr(line.value_begin, line.end - line.value_begin)));
    }
  }
  return values;
}

std::vector<std::pair<std::string, std::string>> ReadableNames(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> names;
  std::set<std::string> sections_seen;
  std::set<std::pair<std::string, std::string>> seen;
  // False until a header is seen, which leaves out keys above the first section.
  bool readable = false;
  std::string section;
  for (const ini::Line& line : ini::SplitLines(text)) {
    if (line.kind == Kind::kSection) {
      section = std::string(line.name);
      // A repeated section cannot be reached: reads stop at the first.
      readable = sections_seen.insert(NameKey(section)).second;
    } else if (line.kind == Kind::kKey && readable) {
      // Matched in NameKey form but returned as spelled: after "Foo", a later "foo" in the same
      // section is dropped.
      if (seen.emplace(NameKey(section), NameKey(line.name)).second)
        names.emplace_back(section, std::string(line.name));
    }
  }
  return names;
}

std::string ModelClean(std::string_view raw) {
  std::string_view v = Trim(raw);
  // The length test keeps a lone quote from matching itself. Blanks inside the quotes survive, as
  // there is no second trim: '" a "' gives " a ".
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  std::string out;
  size_t chars = 0;
  for (char c : v) {
    const bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Stops at the lead byte of character 2048, not right after counting 2047, so the continuation
    // bytes of the last kept character still get in.
    if (lead && chars == 2047)
      break;
    chars += lead;
    out += c;
  }
  return out;
}

size_t CharCount(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace orvika::fuzz
