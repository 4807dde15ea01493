#include "net/multipart_splitter.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"

namespace orvika {
namespace {

using ascii::EqualsNoCase;

// Blanks at either end, and the CR of a CRLF line end.
std::string_view Trim(std::string_view s) {
  return ascii::TrimRight(ascii::TrimLeft(s), " \t\r");
}

std::string_view StripDashes(std::string_view s) {
  while (!s.empty() && s.front() == '-')
    s.remove_prefix(1);
  return s;
}

}  // namespace

std::optional<std::string> MixedReplaceBoundary(std::string_view content_type) {
  const size_t semicolon = content_type.find(';');
  if (!EqualsNoCase(Trim(content_type.substr(0, semicolon)), "multipart/x-mixed-replace"))
    return std::nullopt;
  std::string boundary;
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : content_type.substr(semicolon + 1);
  while (!rest.empty()) {
    const size_t next = rest.find(';');
    std::string_view param = Trim(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const size_t equals = param.find('=');
    if (equals == std::string_view::npos ||
        !EqualsNoCase(Trim(param.substr(0, equals)), "boundary"))
      continue;
    std::string_view value = Trim(param.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"') {
      value.remove_prefix(1);
      const size_t close = value.find('"');
      if (close != std::string_view::npos)
        value = value.substr(0, close);
    }
    boundary = std::string(value);
    break;
  }
  return boundary;
}

MultipartSplitter::MultipartSplitter(std::string_view boundary, size_t max_part, size_t max_line)
    : core_(Trim(StripDashes(boundary))), max_part_(max_part), max_line_(max_line) {}

bool MultipartSplitter::Fail(std::string reason) {
  state_ = State::Broken;
  error_ = std::move(reason);
  Drop();
  return false;
}

void MultipartSplitter::Drop() {
  buffer_ = ByteBuffer();
  start_ = 0;
}

std::string_view MultipartSplitter::Pending() const {
  return std::string_view(reinterpret_cast<const char*>(buffer_.data()) + start_,
                          buffer_.size() - start_);
}

// "--" and the boundary, or the closing "--" boundary "--"; a camera that
// put the dashes into the parameter as well may write more of them.
bool MultipartSplitter::IsDelimiter(std::string_view line, bool* close) const {
  line = Trim(line);
  if (line.size() < 2 || line[0] != '-' || line[1] != '-')
    return false;
  line = StripDashes(line);
  if (line.size() < core_.size() || line.substr(0, core_.size()) != core_)
    return false;
  line.remove_prefix(core_.size());
  *close = line == "--";
  return line.empty() || *close;
}

MultipartSplitter::Line MultipartSplitter::ClassifyLine(size_t begin, size_t* end) {
  const std::string_view rest = Pending().substr(begin);
  const size_t newline = rest.find('\n');
  if (newline == std::string_view::npos)
    return Line::Incomplete;
  *end = begin + newline + 1;
  if (newline > max_line_)
    return Line::Other;  // too long for a boundary line, whatever it holds
  const std::string_view line = rest.substr(0, newline);
  if (core_.empty()) {
    // No boundary given: the first line of dashes names it.
    const std::string_view named = Trim(line);
    if (named.size() > 2 && named[0] == '-' && named[1] == '-')
      core_ = std::string(StripDashes(named));
  }
  bool close = false;
  if (!IsDelimiter(line, &close))
    return Line::Other;
  return close ? Line::Close : Line::Delimiter;
}

void MultipartSplitter::Emit(size_t length, size_t consumed, const PartFn& on_part) {
  const auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(start_);
  ByteBuffer part(first, first + static_cast<std::ptrdiff_t>(length));
  start_ += consumed;
  scan_ = 0;
  on_part(std::move(part));
}

bool MultipartSplitter::Feed(const uint8_t* data, size_t size, const PartFn& on_part) {
  if (state_ == State::Broken)
    return false;
  if (state_ == State::Closed)
    return true;
  buffer_.insert(buffer_.end(), data, data + size);
  while (Step(on_part)) {
  }
  // What was taken goes in one move per feed, not one per line or part: a
  // camera sending blank lines or tiny parts would otherwise pay for moving
  // the rest of the buffer at each of them.
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return state_ != State::Broken;
}

// One step of the parse; false when it needs more bytes or is done.
bool MultipartSplitter::Step(const PartFn& on_part) {
  const auto take = [this](size_t end) { start_ += end; };
  switch (state_) {
    case State::Seek:
    case State::Head: {
      size_t end = 0;
      const Line line = ClassifyLine(0, &end);
      if (line == Line::Incomplete) {
        if (Buffered() > max_line_)
          return Fail(state_ == State::Seek ? "no boundary line in the stream"
                                            : "part head line too long");
        return false;
      }
      if (end > max_line_ + 1)
        return Fail(state_ == State::Seek ? "no boundary line in the stream"
                                          : "part head line too long");
      if (line == Line::Close) {
        state_ = State::Closed;
        Drop();
        return false;
      }
      if (line == Line::Delimiter) {
        state_ = State::Head;
        head_bytes_ = 0;
        length_.reset();
        take(end);
        return true;
      }
      if (state_ == State::Seek) {
        take(end);  // preamble, or the line break after a part
        return true;
      }
      head_bytes_ += end;
      if (head_bytes_ > max_line_)
        return Fail("part head too long");
      const std::string_view text = Pending().substr(0, end);
      const std::string_view trimmed = Trim(text.substr(0, end - 1));
      if (trimmed.empty()) {
        state_ = State::Body;
        scan_ = 0;
      } else if (const size_t colon = trimmed.find(':');
                 colon != std::string_view::npos &&
                 EqualsNoCase(Trim(trimmed.substr(0, colon)), "content-length")) {
        const std::string_view value = Trim(trimmed.substr(colon + 1));
        size_t n = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && n > max_part_))
          return Fail("part larger than " + std::to_string(max_part_) + " bytes");
        if (ec == std::errc() && ptr == value.data() + value.size())
          length_ = n;
      }
      take(end);
      return true;
    }
    case State::Body:
      break;
    case State::Closed:
    case State::Broken:
      return false;
  }

  if (length_) {
    if (Buffered() < *length_)
      return false;
    Emit(*length_, *length_, on_part);
    state_ = State::Seek;
    return true;
  }

  // No length: the part ends at the line break before the next boundary line.
  const std::string_view all = Pending();
  for (;;) {
    const size_t hit = core_.empty() ? std::string_view::npos : all.find(core_, scan_);
    if (hit == std::string_view::npos) {
      scan_ = all.size() > core_.size() ? all.size() - core_.size() : 0;
      break;
    }
    size_t start = hit;
    while (start > 0 && all[start - 1] == '-')
      --start;
    if (hit - start < 2 || (start > 0 && all[start - 1] != '\n')) {
      scan_ = hit + 1;
      continue;
    }
    size_t end = 0;
    const Line line = ClassifyLine(start, &end);
    if (line == Line::Incomplete) {
      if (all.size() - start > max_line_) {
        scan_ = hit + 1;
        continue;
      }
      scan_ = hit;
      return false;
    }
    if (line == Line::Other) {
      scan_ = hit + 1;
      continue;
    }
    size_t length = start;
    if (length > 0 && all[length - 1] == '\n')
      --length;
    if (length > 0 && all[length - 1] == '\r')
      --length;
    if (length > max_part_)
      return Fail("part larger than " + std::to_string(max_part_) + " bytes");
    Emit(length, end, on_part);
    if (line == Line::Close) {
      state_ = State::Closed;
      Drop();
      return false;
    }
    state_ = State::Head;
    head_bytes_ = 0;
    length_.reset();
    return true;
  }
  // The boundary line itself, at most max_line_ long after a line break, may
  // still be on its way; beyond that the part is too large.
  if (Buffered() > max_part_ + 2 + max_line_)
    return Fail("part larger than " + std::to_string(max_part_) + " bytes");
  return false;
}

}  // namespace orvika
