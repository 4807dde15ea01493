#include "core/cam_list.h"

#include <algorithm>

#include "core/camera_url.h"
#include "core/disk_file.h"
#include "core/list_index.h"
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

std::optional<std::string> CamList::UrlAt(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= urls_.size())
    return std::nullopt;
  return urls_[static_cast<size_t>(index)];
}

void CamList::Add(std::string url, std::string name) {
  urls_.push_back(std::move(url));
  names_.push_back(std::move(name));
}

void CamList::Set(int32_t index, std::string url, std::string name) {
  CheckListIndex(index, urls_.size());
  urls_[static_cast<size_t>(index)] = std::move(url);
  names_[static_cast<size_t>(index)] = std::move(name);
}

void CamList::Erase(int32_t index) {
  CheckListIndex(index, urls_.size());
  urls_.erase(urls_.begin() + index);
  names_.erase(names_.begin() + index);
}

void CamList::Load(const std::filesystem::path& file) {
  urls_.clear();
  names_.clear();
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
      urls_.push_back(std::move(values[i]));
      names_.push_back(std::move(values[i + 1]));
    }
  }
}

void CamList::Save(const std::filesystem::path& file) const {
  // The whole list, slots above 100 included: the file keeps those too.
  if (std::any_of(urls_.begin(), urls_.end(),
                  [](const std::string& url) { return HasUserInfo(url); })) {
    // Before the first key is written: every write keeps the file's mode.
    MakePrivateFile(file);
  }
  Profile ini(file);
  for (int slot = 0; slot <= kLastSlotSaved; ++slot) {
    const auto index = static_cast<size_t>(slot);
    if (index < urls_.size()) {
      ini.WriteString(kSection, UrlKey(slot), urls_[index]);
      ini.WriteString(kSection, NameKey(slot), index < names_.size() ? names_[index] : "");
    } else {
      ini.DeleteKey(kSection, UrlKey(slot));
      ini.DeleteKey(kSection, NameKey(slot));
    }
  }
}

}  // namespace orvika
