#include "core/app_files.h"

namespace orvika {

std::filesystem::path SiblingFile(const std::filesystem::path& exe, std::string_view ext) {
  std::filesystem::path file = exe;
  file.replace_extension(std::filesystem::path(ext));
  return file;
}

}  // namespace orvika
