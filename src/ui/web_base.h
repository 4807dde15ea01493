#pragma once
// Where the first-run pages are found.

#include <QString>
#include <filesystem>

namespace orvika {

// The build's web page base address, or the folder of the delivered files
// (beside the executable, or the installed data folder) as a file:// address
// when none was set; ends with "/".
QString WebBase(const std::filesystem::path& exe);

}  // namespace orvika
