/*
 * Gives the fuzz targets a scratch folder, file access and failure output. ScratchDir makes the
 * folder on its first call and keeps it in a static object whose destructor removes it; the file
 * helpers take any path and don't depend on it. Fail ends in abort, which runs no static
 * destructors, so a failing run leaves its folder behind.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace orvika::fuzz {
namespace {

class Scratch {
 public:
  Scratch() {
    std::error_code ec;
    // The error code overload makes a missing or unreadable /dev/shm count as no, not throw.
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string templ = (base / ("orvika-fuzz-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so templ holds the real name only after this call.
    if (::mkdtemp(templ.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = templ;
  }
  // A copy would remove the same folder a second time, while the other still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    // Errors are dropped because a destructor must not throw.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& ScratchDir() {
  static const Scratch scratch;
  return scratch.path();
}

void WriteWholeFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the test because a small write may sit in the buffer, where a full disk would
  // not show yet.
  if (!out.flush())
    throw std::runtime_error("cannot write " + file.string());
}

void AgeFile(const std::filesystem::path& file) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  // Entry 0 is the access time and entry 1 the modification time; both get the same age.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0)
    throw std::system_error(errno, std::generic_category(), "utimensat");
}

std::string ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Fail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "\n*** invariant broken at %s:%d\n%s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Show(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // Quotes and backslashes are escaped too, so a literal \x0a in the bytes cannot be mistaken
    // for a line feed.
    if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out + "\"";
}

}  // namespace orvika::fuzz
