#include "core/known_cameras.h"

#include <algorithm>

#include "core/app_files.h"
#include "core/ascii.h"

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

}  // namespace

std::filesystem::path KnownCameras::DefaultPath() {
  const std::filesystem::path dir = UserConfigDir();
  return dir.empty() ? dir : dir / "known_cameras";
}

KnownCameras::KnownCameras(std::filesystem::path file) : file_(std::move(file)) {}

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
  std::string_view rest = read.bytes;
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
    entries_.push_back({LowerHost(line.substr(0, gap)), std::string(pin)});
  }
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
  const FileRead read = ReadDiskFile(file_);
  if (read.status == FileRead::Status::kFailed)
    return false;
  std::string bytes = read.bytes;
  if (!bytes.empty() && bytes.back() != '\n')
    bytes += '\n';
  bytes += LowerHost(host_port);
  bytes += ' ';
  bytes += pin;
  bytes += '\n';
  if (!ReplaceDiskFile(file_, bytes))
    return false;
  stamp_.reset();
  entries_.clear();
  return true;
}

}  // namespace orvika
