#pragma once
// A plain model of what reads see in INI text, for the fuzz targets to hold
// the Profile class against: a linear scan with the documented lookup rules
// over the lines the INI splitter finds. Slow and obvious on purpose.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvika::fuzz {

// Fields of a fuzz input: the first count - 1 are cut at NUL bytes, the last
// takes the rest (NULs included). Missing fields are empty.
std::vector<std::string_view> SplitFields(std::string_view data, size_t count);

// Blanks (space, tab) trimmed and ASCII letters lowered: the form under
// which two names match.
std::string NameKey(std::string_view name);

// The value the first key named key in the first section named section
// holds, cleaned by the read rules, or nullopt.
std::optional<std::string> ModelRead(std::string_view text, std::string_view section,
                                     std::string_view key);

// How many key lines named key the first section named section holds.
size_t KeyLineCount(std::string_view text, std::string_view section, std::string_view key);

// The key lines of the first section named section: each key's cleaned
// values in file order, by NameKey of the key.
std::map<std::string, std::vector<std::string>> SectionValues(std::string_view text,
                                                              std::string_view section);

// Every (section, key) pair a read can reach, by the names as spelled in
// the file; a pair that matches an earlier one is left out.
std::vector<std::pair<std::string, std::string>> ReadableNames(std::string_view text);

// The read rules applied to a raw value: blanks trimmed, one pair of equal
// enclosing quotes removed, cut to 2047 characters (UTF-8 lead bytes).
std::string ModelClean(std::string_view raw);

// Number of characters: bytes that are not UTF-8 continuation bytes.
size_t CharCount(std::string_view s);

}  // namespace orvika::fuzz
