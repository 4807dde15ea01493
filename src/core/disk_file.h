#pragma once
// Whole-file reads and atomic whole-file replacement (temporary file beside
// the target, then rename), for the small text files the program keeps.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvika {

// Larger files are refused: they cannot be one of ours, and reading them
// whole could exhaust memory.
inline constexpr uint64_t kMaxDiskFileSize = 64ull << 20;

// What identifies one version of a file on disk.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

struct FileRead {
  enum class Status { kOk, kMissing, kFailed };
  Status status = Status::kFailed;
  std::string bytes;
  FileStamp stamp;  // of the file the bytes were read from, taken after the read
};

// The stamp of the regular file at path (symbolic links followed), or nullopt.
std::optional<FileStamp> StampOf(const std::filesystem::path& path);

// Reads a regular file whole. kMissing when nothing exists at path; kFailed for
// any other error, a file that is not regular, or one above kMaxDiskFileSize.
FileRead ReadDiskFile(const std::filesystem::path& path);

// Replaces the file at path by bytes: writes a temporary file in the same
// folder with the old file's permission bits (or the default ones for a new
// file), and its owner and group where we may give them, and renames it over
// path. A file that is read-only (no owner write
// bit, or not writable by us) is refused. On failure nothing at path changes, the
// temporary file is removed and false is returned. No fsync, to keep a write
// cheap: a crash of the program leaves either the old or the new file, and
// perhaps the temporary file (see RemoveStaleTempFiles).
bool ReplaceDiskFile(const std::filesystem::path& path, std::string_view bytes);

// A temporary file of ReplaceDiskFile that is older than this was left by a
// writer that died between creating and renaming it; a live writer holds one
// for milliseconds at most.
inline constexpr int64_t kStaleTempFileAgeNs = 60'000'000'000;

// Removes the temporary files of path (".<name>.XXXXXX" in its folder) that
// were last modified more than kStaleTempFileAgeNs ago. Younger ones may belong
// to another process writing right now and are left alone. Errors are ignored.
void RemoveStaleTempFiles(const std::filesystem::path& path);

// Makes each missing folder of the chain, private to the user (mode 0700).
// Errors are ignored: the first write into the folder reports them.
void MakePrivateDirs(const std::filesystem::path& dir);

// Whether this process may write to path (a file or a folder) now.
bool CanWrite(const std::filesystem::path& path);

// Keeps a file for the owner's eyes only: an existing regular file that its
// owner may write and we may write loses its group and other bits; a missing
// one is created empty with mode 0600. Anything else is left alone (a later
// write reports it).
void MakePrivateFile(const std::filesystem::path& path);

// Wall-clock time in nanoseconds, the clock file times are taken from.
int64_t WallClockNs();

}  // namespace orvika
