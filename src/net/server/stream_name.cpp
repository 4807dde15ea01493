/*
 * Cuts a copy of the image name at its extension and appends the stream's own.
 */
#include "net/server/stream_name.h"

namespace orvika {

std::optional<std::string> StreamImageName(const std::string& image_name) {
  constexpr const char* kExtension = ".mjpg";
  const size_t segment = image_name.rfind('/');
  const size_t dot = image_name.rfind('.');
  std::string stream = image_name;
  // A dot before the last slash belongs to a directory: "cam.1/shot" becomes "cam.1/shot.mjpg".
  if (dot != std::string::npos && (segment == std::string::npos || dot > segment))
    stream.resize(dot);
  stream += kExtension;
  if (stream == image_name)
    return std::nullopt;
  return stream;
}

}  // namespace orvika
