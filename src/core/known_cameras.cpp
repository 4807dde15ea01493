#include "core/known_cameras.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "core/app_files.h"
#include "core/ascii.h"
#include "core/unique_fd.h"

namespace orvika {
namespace {

std::string LowerHost(std::string_view host_port) {
  std::string out(host_port);
  for (char& c : out)
    c = ascii::Lower(c);
  return out;
}

// Blanks, and the CR of a file edited on Windows.
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trim(std::string_view s) {
  return ascii::Trim(s, kBlanks);
}

// Holds an exclusive flock on "<file>.lock" for as long as it lives. The
// lock file is never replaced, so every writer locks the same inode; the
// kernel drops the lock of a writer that dies.
class WriterLock {
 public:
  explicit WriterLock(const std::filesystem::path& file)
      : fd_(::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (!fd_)
      return;
    while (::flock(fd_.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        fd_.Reset();
        return;
      }
    }
  }
  bool Held() const { return fd_.Valid(); }

 private:
  UniqueFd fd_;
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

// A new file ".<name>.XXXXXX" beside path (the name ReplaceDiskFile gives its
// temporary files, so RemoveStaleTempFiles clears one a crash left), made
// with the mode a new file gets (0666 less the umask).
UniqueFd CreateTempBeside(const std::filesystem::path& path, std::string* temp) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, 'X');
    for (char& c : suffix)
      c = kLetters[pick(random)];
    *temp = (path.parent_path() / ("." + path.filename().string() + "." + suffix)).string();
    UniqueFd fd(::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST)
      return fd;
  }
  return UniqueFd();
}

// Replaces path by bytes so that a crash or a power cut at any moment leaves
// either the old file or the whole new one: the temporary file's bytes reach
// the disk before the rename, and the rename before this returns true. A
// read-only file is refused, as ReplaceDiskFile refuses it.
bool ReplaceDurably(const std::filesystem::path& path, std::string_view bytes) {
  struct stat old;
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT)
    return false;
  if (exists && (!S_ISREG(old.st_mode) || (old.st_mode & S_IWUSR) == 0 ||
                 ::access(path.c_str(), W_OK) != 0)) {
    return false;
  }
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir)
    return false;

  std::string temp;
  UniqueFd fd = CreateTempBeside(path, &temp);
  if (!fd)
    return false;
  if (exists)
    (void)::fchmod(fd.Get(), old.st_mode & 07777);
  const bool written = WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0 && fd.Close();
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename lives in the folder: until the folder is on disk a power cut
  // may bring the old file back, or none.
  return ::fsync(dir.Get()) == 0;
}

}  // namespace

std::filesystem::path KnownCameras::DefaultPath() {
  const std::filesystem::path dir = UserConfigDir();
  return dir.empty() ? dir : dir / "known_cameras";
}

KnownCameras::KnownCameras(std::filesystem::path file) : file_(std::move(file)) {}

std::vector<KnownCameras::Entry> KnownCameras::Parse(std::string_view rest) {
  std::vector<Entry> entries;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#')
      continue;
    const size_t gap = std::min(line.find_first_of(kBlanks), line.size());
    const std::string_view pin = Trim(line.substr(gap));
    if (gap == 0 || pin.empty())
      continue;
    entries.push_back({LowerHost(line.substr(0, gap)), std::string(pin)});
  }
  return entries;
}

void KnownCameras::Refresh() {
  const std::optional<FileStamp> now = StampOf(file_);
  if (now == stamp_)
    return;
  entries_.clear();
  stamp_.reset();
  const FileRead read = ReadDiskFile(file_);
  if (read.status != FileRead::Status::kOk)
    return;
  stamp_ = read.stamp;
  entries_ = Parse(read.bytes);
}

std::optional<std::string> KnownCameras::Lookup(std::string_view host_port) {
  if (file_.empty())
    return std::nullopt;
  Refresh();
  const std::string key = LowerHost(host_port);
  // The first line for a camera wins, as it does for any hand-edited list.
  for (const Entry& e : entries_) {
    if (e.host_port == key)
      return e.pin;
  }
  return std::nullopt;
}

bool KnownCameras::Record(std::string_view host_port, std::string_view pin) {
  if (file_.empty())
    return false;
  MakePrivateDirs(file_.parent_path());
  const WriterLock lock(file_);
  if (!lock.Held())
    return false;
  // Read under the lock: what another copy recorded a moment ago stays.
  const FileRead read = ReadDiskFile(file_);
  if (read.status == FileRead::Status::kFailed)
    return false;
  stamp_.reset();
  entries_.clear();
  const std::string key = LowerHost(host_port);
  for (const Entry& e : Parse(read.bytes)) {
    if (e.host_port == key)
      return e.pin == pin;
  }
  RemoveStaleTempFiles(file_);
  std::string bytes = read.bytes;
  if (!bytes.empty() && bytes.back() != '\n')
    bytes += '\n';
  bytes += key;
  bytes += ' ';
  bytes += pin;
  bytes += '\n';
  return ReplaceDurably(file_, bytes);
}

}  // namespace orvika
