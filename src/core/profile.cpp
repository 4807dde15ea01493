#include "core/profile.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "core/disk_file.h"
#include "core/ini_text.h"
#include "core/log.h"

namespace orvika {
namespace {

constexpr log::Channel kLog("profile");

// A file whose modification time is this close to the moment it was read may
// be rewritten in place within the same timestamp tick, leaving its stamp
// unchanged; such a parse is not trusted and the file is read again on the
// next lookup. Two seconds covers the coarsest common resolution (FAT).
constexpr int64_t kRacyWindowNs = 2'000'000'000;

std::filesystem::path FullPath(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal();
}

// Writes go through a symbolic link to its target, so a settings file linked
// from elsewhere stays linked.
std::filesystem::path WriteTarget(const std::filesystem::path& full) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(full, ec)))
    return full;
  std::filesystem::path target = std::filesystem::weakly_canonical(full, ec);
  return ec ? full : target;
}

}  // namespace

struct Profile::Cache {
  std::mutex mutex;
  std::optional<ini::Index> index;  // parse of bytes
  std::string bytes;
  FileStamp stamp;
  bool trusted = false;  // stamp is old enough that any rewrite changes it
  bool swept = false;    // stale temporary files were looked for
};

ProfileWriteError::ProfileWriteError(const std::filesystem::path& path)
    : std::runtime_error("Unable to write to " + path.string()) {}

Profile::Profile(std::filesystem::path path)
    : path_(std::move(path)), full_path_(FullPath(path_)), cache_(std::make_unique<Cache>()) {}

Profile::Profile(const Profile& other)
    : path_(other.path_), full_path_(other.full_path_), cache_(std::make_unique<Cache>()) {}

Profile& Profile::operator=(const Profile& other) {
  if (this != &other) {
    path_ = other.path_;
    full_path_ = other.full_path_;
    cache_ = std::make_unique<Cache>();
  }
  return *this;
}

Profile::Profile(Profile&&) noexcept = default;
Profile& Profile::operator=(Profile&&) noexcept = default;
Profile::~Profile() = default;

std::string Profile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  return std::move(ReadStrings(section, {std::string(key)}, def).front());
}

std::vector<std::string> Profile::ReadStrings(std::string_view section,
                                              const std::vector<std::string>& keys,
                                              std::string_view def) const {
  Cache spare;  // only a moved-from object has no cache
  Cache& cache = cache_ ? *cache_ : spare;
  std::lock_guard lock(cache.mutex);
  std::vector<std::string> values(keys.size(), std::string(def));

  const std::optional<FileStamp> stamp = StampOf(full_path_);
  if (!stamp)
    return values;
  if (!cache.index || !cache.trusted || cache.stamp != *stamp) {
    const int64_t started = WallClockNs();
    FileRead read = ReadDiskFile(full_path_);
    if (read.status != FileRead::Status::kOk)
      return values;
    if (!cache.index || read.bytes != cache.bytes) {
      cache.index.emplace(read.bytes);
      cache.bytes = std::move(read.bytes);
    }
    cache.stamp = read.stamp;
    cache.trusted = read.stamp.mtime_ns < started - kRacyWindowNs;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (const std::string* value = cache.index->Find(section, keys[i]))
      values[i] = *value;
  }
  return values;
}

int32_t Profile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  return ini::ParseInteger(ReadString(section, key, "")).value_or(def);
}

bool Profile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void Profile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  const std::filesystem::path target = WriteTarget(full_path_);
  // A writer killed mid-write leaves its temporary file behind; the first
  // write of each object clears old ones so they cannot pile up.
  bool first_write = false;
  if (cache_) {
    std::lock_guard lock(cache_->mutex);
    first_write = !std::exchange(cache_->swept, true);
  }
  if (first_write)
    RemoveStaleTempFiles(target);
  const FileRead read = ReadDiskFile(target);
  if (read.status == FileRead::Status::kFailed)
    throw ProfileWriteError(full_path_);
  if (!ReplaceDiskFile(target, ini::WithValue(read.bytes, section, key, value))) {
    throw ProfileWriteError(full_path_);
  }
}

void Profile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void Profile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void Profile::DeleteKey(std::string_view section, std::string_view key) noexcept {
  try {
    const std::filesystem::path target = WriteTarget(full_path_);
    const FileRead read = ReadDiskFile(target);
    if (read.status == FileRead::Status::kFailed)
      kLog.Warn("cannot delete [", section, "] ", key, ": unable to read ", full_path_.string());
    if (read.status != FileRead::Status::kOk)
      return;
    if (std::optional<std::string> text = ini::WithoutKey(read.bytes, section, key)) {
      if (!ReplaceDiskFile(target, *text))
        kLog.Warn("cannot delete [", section, "] ", key, ": unable to write to ",
                  full_path_.string());
    }
  } catch (const std::exception& e) {
    // Deleting a key never reports a failure, not even running out of memory.
    kLog.Warn("cannot delete [", section, "] ", key, " in ", full_path_.string(), ": ", e.what());
  } catch (...) {
    kLog.Warn("cannot delete [", section, "] ", key, " in ", full_path_.string());
  }
}

}  // namespace orvika
