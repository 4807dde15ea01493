#pragma once
// Diagnostics for the journal: one line per event on stderr, written as
// "orvika[subsystem] level (thread): message". ORVIKA_LOG (debug, info, warn, error or
// off) sets how much is written; unset or unknown means warn. A disabled
// level costs one atomic load: the message is not even put together.
// Never pass a password: mask camera URLs with MaskPassword first.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvika::log {

// In order of detail: a threshold lets through its own level and those above.
enum class Level { kOff, kError, kWarn, kInfo, kDebug };

// "debug", "info", "warn", "error", "off" (ASCII case ignored); nullopt for
// anything else.
std::optional<Level> ParseLevel(std::string_view name);
// The threshold a value of ORVIKA_LOG sets: warn when null or unknown.
Level LevelFromEnvironment(const char* value);

// The threshold in force: ORVIKA_LOG at first use, or what SetThreshold set.
Level Threshold();
void SetThreshold(Level level);

inline bool Enabled(Level level) {
  return level != Level::kOff && level <= Threshold();
}

// Writes one line with a single write, so lines of different threads never
// mix; the line names the calling thread. Line breaks and other control
// characters in message become spaces.
void Write(Level level, std::string_view subsystem, std::string_view message);

// The log of one subsystem: Warn("cannot open ", path) puts the parts
// together only when warnings are written. Parts are text or integers.
class Channel {
 public:
  constexpr explicit Channel(std::string_view subsystem) : subsystem_(subsystem) {}

  template <typename... Parts>
  void Error(const Parts&... parts) const {
    Emit(Level::kError, parts...);
  }
  template <typename... Parts>
  void Warn(const Parts&... parts) const {
    Emit(Level::kWarn, parts...);
  }
  template <typename... Parts>
  void Info(const Parts&... parts) const {
    Emit(Level::kInfo, parts...);
  }
  template <typename... Parts>
  void Debug(const Parts&... parts) const {
    Emit(Level::kDebug, parts...);
  }

  template <typename... Parts>
  void Emit(Level level, const Parts&... parts) const {
    if (!Enabled(level))
      return;
    std::string message;
    (Append(message, parts), ...);
    Write(level, subsystem_, message);
  }

 private:
  template <typename T>
  static void Append(std::string& out, const T& part) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
      out += std::to_string(part);
    else
      out += std::string_view(part);
  }

  std::string_view subsystem_;
};

// For a failure that repeats (a camera that fails at every tick): remembers
// the last report and writes only a different one, so the log shows each
// change of state once. Used by one thread at a time.
class ChangeLog {
 public:
  explicit ChangeLog(Channel channel) : channel_(channel) {}

  // Writes message at level unless it is the last one reported.
  void Report(Level level, std::string message);
  // Forgets the last report: the next one is written whatever it says.
  void Reset() { last_.reset(); }

 private:
  Channel channel_;
  std::optional<std::string> last_;
};

}  // namespace orvika::log
