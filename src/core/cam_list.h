#pragma once
// The list of remote cameras: two parallel lists, entry i of both is camera i,
// and the file "<exe>.lst" that keeps it between runs.

#include <filesystem>
#include <string>
#include <vector>

namespace orvika {

// Always the same length; only the UI thread reads or changes them.
extern std::vector<std::string> CamURLs;
extern std::vector<std::string> CamNames;

// Rebuilds both lists from slots 0..1000 of section "1" of the file, skipping
// slots whose URL is empty. A missing file gives empty lists.
void LoadCamList(const std::filesystem::path& file);

// Writes entries 0..100 to slots 0..100 and deletes the keys of the slots
// from the list's count up to 100; slots 101..1000 are never touched.
// Throws ProfileWriteError and stops at the failing key. When a URL holds
// user information (HasUserInfo) the file is made private to its owner
// (mode 0600); the URLs are written exactly as typed.
void SaveCamList(const std::filesystem::path& file);

}  // namespace orvika
