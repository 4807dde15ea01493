#include "core/ini_text.h"

#include <limits>

#include "core/ascii.h"
#include "core/utf8.h"

namespace orvika::ini {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string Lowered(std::string_view s) {
  std::string out(TrimBlanks(s));
  for (char& c : out)
    c = ascii::Lower(c);
  return out;
}

Line ClassifyLine(std::string_view text, size_t begin, size_t end, size_t next) {
  Line line{Line::Kind::kOther, begin, end, next, {}, 0};
  const std::string_view content = text.substr(begin, end - begin);
  const std::string_view trimmed = TrimBlanks(content);
  if (trimmed.empty() || trimmed.front() == ';')
    return line;
  if (trimmed.front() == '[') {
    const size_t close = trimmed.rfind(']');
    if (close != std::string_view::npos) {
      line.kind = Line::Kind::kSection;
      line.name = TrimBlanks(trimmed.substr(1, close - 1));
    }
    return line;
  }
  const size_t eq = content.find('=');
  if (eq == std::string_view::npos)
    return line;
  line.kind = Line::Kind::kKey;
  line.name = TrimBlanks(content.substr(0, eq));
  line.value_begin = begin + eq + 1;
  return line;
}

// Index of the first header of section, or npos.
size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == Line::Kind::kSection && SameName(lines[i].name, section))
      return i;
  }
  return std::string_view::npos;
}

// Index of the first line of key in the section whose header is lines[header], or npos.
size_t FindKey(const std::vector<Line>& lines, size_t header, std::string_view key) {
  for (size_t i = header + 1; i < lines.size() && lines[i].kind != Line::Kind::kSection; ++i) {
    if (lines[i].kind == Line::Kind::kKey && SameName(lines[i].name, key))
      return i;
  }
  return std::string_view::npos;
}

// New lines follow the file: CRLF when it already has one, else LF.
std::string_view EolStyle(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// What must follow line so that text can continue after it on a new line.
std::string_view MissingEnding(std::string_view text, const Line& line, std::string_view eol) {
  if (line.next > line.end) {
    return text[line.next - 1] == '\n' ? "" : "\n";  // a lone CR at the end becomes CRLF
  }
  return eol;
}

std::string OneLine(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  return out;
}

}  // namespace

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = text.starts_with(kBom) ? kBom.size() : 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    size_t end;
    size_t next;
    if (nl == std::string_view::npos) {
      next = text.size();
      end = (text.back() == '\r') ? next - 1 : next;
    } else {
      next = nl + 1;
      end = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
    }
    lines.push_back(ClassifyLine(text, pos, end, next));
    pos = next;
  }
  return lines;
}

std::string_view TrimBlanks(std::string_view s) {
  return ascii::Trim(s);
}

bool SameName(std::string_view a, std::string_view b) {
  return ascii::EqualsNoCase(TrimBlanks(a), TrimBlanks(b));
}

std::string CleanValue(std::string_view raw) {
  std::string_view v = TrimBlanks(raw);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(utf8::CutToCodePoints(v, kMaxValueChars));
}

std::optional<int32_t> ParseInteger(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint64_t value = 0;
    for (char c : s.substr(2)) {
      const int digit = ascii::HexValue(c);
      if (digit < 0)
        return std::nullopt;
      value = value * 16 + static_cast<uint64_t>(digit);
      if (value > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty())
    return std::nullopt;
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > limit)
      return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::string WithValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
  const std::vector<Line> lines = SplitLines(text);
  const std::string_view eol = EolStyle(text);
  const std::string line_value = OneLine(value);
  std::string out;
  out.reserve(text.size() + section.size() + key.size() + line_value.size() + 8);

  const size_t header = FindSection(lines, section);
  if (header == std::string_view::npos) {
    out.append(text);
    if (!lines.empty())
      out.append(MissingEnding(text, lines.back(), eol));
    out.append("[").append(TrimBlanks(section)).append("]").append(eol);
    out.append(TrimBlanks(key)).append("=").append(line_value).append(eol);
    return out;
  }

  const size_t found = FindKey(lines, header, key);
  if (found != std::string_view::npos) {
    const Line& line = lines[found];
    out.append(text.substr(0, line.value_begin));
    out.append(line_value);
    out.append(text.substr(line.end));
    return out;
  }

  // A new key goes after the section's last key line, so blank lines and
  // comments that separate it from the next section stay below it.
  size_t anchor = header;
  for (size_t i = header + 1; i < lines.size() && lines[i].kind != Line::Kind::kSection; ++i) {
    if (lines[i].kind == Line::Kind::kKey)
      anchor = i;
  }
  const size_t at = lines[anchor].next;
  out.append(text.substr(0, at));
  out.append(MissingEnding(text, lines[anchor], eol));
  out.append(TrimBlanks(key)).append("=").append(line_value).append(eol);
  out.append(text.substr(at));
  return out;
}

std::optional<std::string> WithoutKey(std::string_view text, std::string_view section,
                                      std::string_view key) {
  const std::vector<Line> lines = SplitLines(text);
  const size_t header = FindSection(lines, section);
  if (header == std::string_view::npos)
    return std::nullopt;
  const size_t found = FindKey(lines, header, key);
  if (found == std::string_view::npos)
    return std::nullopt;
  std::string out(text.substr(0, lines[found].begin));
  out.append(text.substr(lines[found].next));
  return out;
}

Index::Index(std::string_view text) {
  Keys* current = nullptr;
  for (const Line& line : SplitLines(text)) {
    if (line.kind == Line::Kind::kSection) {
      // A repeated section is ignored as a whole: the first one wins.
      auto [it, inserted] = sections_.try_emplace(Lowered(line.name));
      current = inserted ? &it->second : nullptr;
    } else if (line.kind == Line::Kind::kKey && current != nullptr) {
      std::string name = Lowered(line.name);
      if (!current->contains(name)) {
        current->emplace(std::move(name),
                         CleanValue(text.substr(line.value_begin, line.end - line.value_begin)));
      }
    }
  }
}

const std::string* Index::Find(std::string_view section, std::string_view key) const {
  const auto s = sections_.find(Lowered(section));
  if (s == sections_.end())
    return nullptr;
  const auto k = s->second.find(Lowered(key));
  return k == s->second.end() ? nullptr : &k->second;
}

}  // namespace orvika::ini
