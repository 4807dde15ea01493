#pragma once
// Names of the files that live beside the executable.

#include <filesystem>
#include <string_view>

namespace orvika {

// The executable's path with its last suffix replaced by ext (".ini"), or ext
// appended when the name has no suffix ("orvika" -> "orvika.ini").
std::filesystem::path SiblingFile(const std::filesystem::path& exe, std::string_view ext);

}  // namespace orvika
