#pragma once
// Shared pieces of the fuzz targets: a scratch folder of the process's own,
// whole-file helpers and a check that aborts so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvika::fuzz {

// A folder made at first use and removed when the process exits normally,
// on /dev/shm when there is one: the targets write a file per input.
const std::filesystem::path& ScratchDir();

void WriteWholeFile(const std::filesystem::path& file, std::string_view bytes);
// Dates the file an hour back, as a file left by an earlier run would be, so
// that the Profile cache trusts its parse instead of reading it at every
// lookup (which makes loading a camera list 2002 file reads).
void AgeFile(const std::filesystem::path& file);
// The file's bytes; an empty string for a missing file.
std::string ReadWholeFile(const std::filesystem::path& file);

[[noreturn]] void Fail(const char* file, int line, const std::string& what);

// A printable form of bytes for failure messages.
std::string Show(std::string_view bytes);

}  // namespace orvika::fuzz

// An invariant broke: print what and where, then abort.
#define FUZZ_CHECK(cond, what)                          \
  do {                                                  \
    if (!(cond))                                        \
      ::orvika::fuzz::Fail(__FILE__, __LINE__, (what)); \
  } while (false)
