#include "core/disk_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>

#include "core/unique_fd.h"

namespace orvika {
namespace {

FileStamp StampFromStat(const struct stat& st) {
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Removes a temporary file on scope exit unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (!path_.empty())
      ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// The mode a new file gets from open(): 0666 less the process umask. The
// umask is read from /proc, because umask() can only be read by changing it,
// which would race with other threads creating files.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("Umask:")) {
        mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        break;
      }
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The name mkostemp gives the temporary file of the file called name.
bool IsTempNameOf(std::string_view candidate, std::string_view name) {
  constexpr size_t kRandom = 6;
  if (candidate.size() != name.size() + 2 + kRandom || candidate[0] != '.' ||
      candidate.substr(1, name.size()) != name || candidate[name.size() + 1] != '.') {
    return false;
  }
  for (const char c : candidate.substr(name.size() + 2)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum)
      return false;
  }
  return true;
}

// Closes a directory stream on scope exit.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<FileStamp> StampOf(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return StampFromStat(st);
}

FileRead ReadDiskFile(const std::filesystem::path& path) {
  FileRead result;
  // O_NONBLOCK so that a FIFO at path cannot hang the open; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) {
    result.status = (errno == ENOENT) ? FileRead::Status::kMissing : FileRead::Status::kFailed;
    return result;
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > kMaxDiskFileSize) {
    return result;
  }
  result.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return FileRead{};
    }
    if (n == 0)
      break;
    if (result.bytes.size() + static_cast<size_t>(n) > kMaxDiskFileSize)
      return FileRead{};
    result.bytes.append(buf, static_cast<size_t>(n));
  }
  if (::fstat(fd.Get(), &st) != 0)
    return FileRead{};
  result.stamp = StampFromStat(st);
  result.status = FileRead::Status::kOk;
  return result;
}

bool ReplaceDiskFile(const std::filesystem::path& path, std::string_view bytes) {
  mode_t mode = NewFileMode();
  struct stat old;
  bool replacing = false;
  if (::stat(path.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode))
      return false;
    // A file its owner made read-only is locked, also against root: the
    // rename would otherwise replace it silently.
    if ((old.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0)
      return false;
    mode = old.st_mode & 07777;
    replacing = true;
  } else if (errno != ENOENT) {
    return false;
  }

  std::string name = path.filename().string();
  if (name.empty())
    return false;
  std::string templ = (path.parent_path() / ("." + name + ".XXXXXX")).string();
  const int raw_fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (raw_fd < 0)
    return false;
  UniqueFd fd(raw_fd);
  TempFile temp(templ);

  // The new file is ours; the old one's owner and group are kept (root
  // saving a user's file must not leave it root's). Best effort: without
  // the right to give a file away, at least the group is kept where we may,
  // and the save goes on either way. Before fchmod, which a change of owner
  // may undo.
  if (replacing && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd.Get(), old.st_uid, old.st_gid) != 0) {
    (void)::fchown(fd.Get(), static_cast<uid_t>(-1), old.st_gid);
  }
  // fchmod fails on file systems without Unix modes (vfat); the file is still
  // worth writing there.
  (void)::fchmod(fd.Get(), mode);
  if (!WriteAll(fd.Get(), bytes) || !fd.Close())
    return false;
  if (::rename(temp.path().c_str(), path.c_str()) != 0)
    return false;
  temp.Release();
  return true;
}

void RemoveStaleTempFiles(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::filesystem::path folder = path.parent_path();
  if (name.empty())
    return;
  if (folder.empty())
    folder = ".";
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir)
    return;
  const int64_t cutoff = WallClockNs() - kStaleTempFileAgeNs;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!IsTempNameOf(entry->d_name, name))
      continue;
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && StampFromStat(st).mtime_ns < cutoff) {
      ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
  }
}

void MakePrivateDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const std::filesystem::path& part : dir) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);
  }
}

bool CanWrite(const std::filesystem::path& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

void MakePrivateFile(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) && (st.st_mode & 077) && CanWrite(path))
      ::chmod(path.c_str(), st.st_mode & 07700);
    return;
  }
  if (errno != ENOENT)
    return;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

int64_t WallClockNs() {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace orvika
