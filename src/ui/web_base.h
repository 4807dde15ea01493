#pragma once
// Where the first-run pages are found.

#include <QString>
#include <filesystem>

namespace orvika {

// The build's web page base address, or the executable's folder as a file://
// address when none was set; ends with "/".
QString WebBase(const std::filesystem::path& exe);

}  // namespace orvika
