#pragma once
// The file name of the live stream beside the snapshot's image name.

#include <optional>
#include <string>

namespace orvika {

// The image name with its extension (from the last "." of its last path
// segment) replaced by ".mjpg", or ".mjpg" appended when it has none. None
// when that is the image name itself: the snapshot keeps the name.
std::optional<std::string> StreamImageName(const std::string& image_name);

}  // namespace orvika
