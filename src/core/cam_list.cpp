#include "core/cam_list.h"

#include <algorithm>

#include "core/camera_url.h"
#include "core/disk_file.h"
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

}  // namespace

std::vector<std::string> CamURLs;
std::vector<std::string> CamNames;

void LoadCamList(const std::filesystem::path& file) {
  CamURLs.clear();
  CamNames.clear();
  // One look at the file for all 2002 keys, rather than one per key.
  std::vector<std::string> keys;
  keys.reserve(2 * (kLastSlotRead + 1));
  for (int slot = 0; slot <= kLastSlotRead; ++slot) {
    keys.push_back(UrlKey(slot));
    keys.push_back(NameKey(slot));
  }
  std::vector<std::string> values = Profile(file).ReadStrings(kSection, keys, "");
  for (size_t i = 0; i < values.size(); i += 2) {
    // Slots are storage positions only: empty ones close up.
    if (!values[i].empty()) {
      CamURLs.push_back(std::move(values[i]));
      CamNames.push_back(std::move(values[i + 1]));
    }
  }
}

void SaveCamList(const std::filesystem::path& file) {
  // The whole list, slots above 100 included: the file keeps those too.
  if (std::any_of(CamURLs.begin(), CamURLs.end(),
                  [](const std::string& url) { return HasUserInfo(url); })) {
    // Before the first key is written: every write keeps the file's mode.
    MakePrivateFile(file);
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
