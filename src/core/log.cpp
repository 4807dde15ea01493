/*
 * Formats log lines and writes them to stderr, with one process-wide atomic threshold deciding
 * what callers let through. Write itself does not check the threshold; Channel::Emit does so
 * before it calls Write.
 */
#include "core/log.h"

#include <cstdio>
#include <cstdlib>

#include "core/ascii.h"
#include "core/named_thread.h"

namespace orvika::log {
namespace {

// A function-local static is initialised once, on first use, even when several threads or other
// static initialisers get here first.
std::atomic<Level>& ThresholdCell() {
  static std::atomic<Level> cell{LevelFromEnvironment(std::getenv("ORVIKA_LOG"))};
  return cell;
}

std::string_view Name(Level level) {
  switch (level) {
    case Level::kError:
      return "error";
    case Level::kWarn:
      return "warn";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kOff:
      break;
  }
  return "off";
}

// Control characters would split or garble the line: they become spaces.
void AppendPrintable(std::string& line, std::string_view text) {
  for (const char c : text) {
    // With a signed char, UTF-8 bytes would be negative, compare below 0x20 and turn into spaces.
    const auto byte = static_cast<unsigned char>(c);
    line += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
  }
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view name) {
  for (const Level level :
       {Level::kOff, Level::kError, Level::kWarn, Level::kInfo, Level::kDebug}) {
    if (ascii::EqualsNoCase(name, Name(level)))
      return level;
  }
  return std::nullopt;
}

Level LevelFromEnvironment(const char* value) {
  return value ? ParseLevel(value).value_or(Level::kWarn) : Level::kWarn;
}

// Relaxed order is enough because the level guards no other data.
Level Threshold() {
  return ThresholdCell().load(std::memory_order_relaxed);
}

void SetThreshold(Level level) {
  ThresholdCell().store(level, std::memory_order_relaxed);
}

void Write(Level level, std::string_view subsystem, std::string_view message) {
  const std::string& thread = ThisThreadName();
  std::string line;
  // The fixed text takes at most 20 bytes with a five-letter level, so 28 avoids a second
  // allocation.
  line.reserve(subsystem.size() + thread.size() + message.size() + 28);
  line.append("orvika[").append(subsystem).append("] ").append(Name(level)).append(" (");
  AppendPrintable(line, thread);
  line.append("): ");
  AppendPrintable(line, message);
  line += '\n';
  // stderr is unbuffered and a stdio call holds the stream's lock: one
  // call is one line, whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void ChangeLog::Report(Level level, std::string message) {
  // An empty last_ equals no message, so the first report after construction or Reset goes on to
  // Emit.
  if (last_ == message)
    return;
  channel_.Emit(level, message);
  last_ = std::move(message);
}

}  // namespace orvika::log
