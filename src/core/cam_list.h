#pragma once
// The list of remote cameras: two parallel lists, entry i of both is camera i,
// and the file "<exe>.lst" that keeps it between runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvika {

// CamURLs and CamNames always have the same length. One thread (the UI's)
// owns a list; nothing in it locks.
class CamList {
 public:
  const std::vector<std::string>& CamURLs() const { return urls_; }
  const std::vector<std::string>& CamNames() const { return names_; }
  size_t Count() const { return urls_.size(); }

  // The URL of camera index, or nullopt when the index names none.
  std::optional<std::string> UrlAt(int32_t index) const;

  void Add(std::string url, std::string name);
  // Replaces camera index; throws "List index out of bounds (<index>)" when
  // it names none.
  void Set(int32_t index, std::string url, std::string name);
  // Removes camera index, the later ones move up; throws as Set does.
  void Erase(int32_t index);

  // Rebuilds both lists from slots 0..1000 of section "1" of the file,
  // skipping slots whose URL is empty. A missing file gives empty lists.
  void Load(const std::filesystem::path& file);

  // Writes entries 0..100 to slots 0..100 and deletes the keys of the slots
  // from the list's count up to 100; slots 101..1000 are never touched.
  // Throws ProfileWriteError and stops at the failing key. When a URL holds
  // user information (HasUserInfo) the file is made private to its owner
  // (mode 0600); the URLs are written exactly as typed.
  void Save(const std::filesystem::path& file) const;

 private:
  std::vector<std::string> urls_;
  std::vector<std::string> names_;
};

}  // namespace orvika
