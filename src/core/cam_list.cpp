#include "core/cam_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/camera_url.h"
#include "core/profile.h"

namespace orvika {
namespace {

constexpr std::string_view kSection = "1";
constexpr int kLastSlotRead = 1000;
constexpr int kLastSlotSaved = 100;

std::string UrlKey(int slot) {
  return "URL" + std::to_string(slot);
}
std::string NameKey(int slot) {
  return "TXT" + std::to_string(slot);
}

// A list holding passwords is kept private to its owner: an existing file
// loses its group and other bits before the first key is written (every write
// keeps the file's mode), and a new one starts empty with mode 0600. A file
// we may not write is left alone; the first write reports it.
void KeepPrivate(const std::filesystem::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) && (st.st_mode & 077) &&
        ::access(file.c_str(), W_OK) == 0) {
      ::chmod(file.c_str(), st.st_mode & 07700);
    }
    return;
  }
  if (errno != ENOENT)
    return;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0)
    ::close(fd);
}

}  // namespace

std::vector<std::string> CamURLs;
std::vector<std::string> CamNames;

void LoadCamList(const std::filesystem::path& file) {
  CamURLs.clear();
  CamNames.clear();
  const Profile ini(file);
  for (int slot = 0; slot <= kLastSlotRead; ++slot) {
    std::string url = ini.ReadString(kSection, UrlKey(slot), "");
    std::string name = ini.ReadString(kSection, NameKey(slot), "");
    // Slots are storage positions only: empty ones close up.
    if (!url.empty()) {
      CamURLs.push_back(std::move(url));
      CamNames.push_back(std::move(name));
    }
  }
}

void SaveCamList(const std::filesystem::path& file) {
  // The whole list, slots above 100 included: the file keeps those too.
  if (std::any_of(CamURLs.begin(), CamURLs.end(),
                  [](const std::string& url) { return HasPassword(url); })) {
    KeepPrivate(file);
  }
  Profile ini(file);
  for (int slot = 0; slot <= kLastSlotSaved; ++slot) {
    const auto index = static_cast<size_t>(slot);
    if (index < CamURLs.size()) {
      ini.WriteString(kSection, UrlKey(slot), CamURLs[index]);
      ini.WriteString(kSection, NameKey(slot), index < CamNames.size() ? CamNames[index] : "");
    } else {
      ini.DeleteKey(kSection, UrlKey(slot));
      ini.DeleteKey(kSection, NameKey(slot));
    }
  }
}

}  // namespace orvika
