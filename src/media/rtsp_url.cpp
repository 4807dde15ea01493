/*
 * Recognises RTSP addresses by their scheme and separates the credentials from the location,
 * leaving the parsing to the shared camera URL code.
 */
#include "media/rtsp_url.h"

#include "core/ascii.h"
#include "core/camera_url.h"

namespace orvika {

bool IsRtspUrl(std::string_view url) {
  return ascii::StartsWithNoCase(url, "rtsp://") || ascii::StartsWithNoCase(url, "rtsps://");
}

RtspAddress SplitCredentials(std::string_view url) {
  RtspAddress address;
  // One reading of credentials for every kind of camera.
  const CameraUrlLayout layout = LocateCameraUrl(url);
  if (layout.user_end == CameraUrlLayout::npos) {
    address.location = std::string(url);
    return address;
  }
  const CameraUrl parsed = ParseCameraUrl(url);
  address.user = parsed.user;
  address.password = parsed.password;
  address.location =
      std::string(url.substr(0, layout.authority)) + std::string(url.substr(layout.user_end + 1));
  return address;
}

}  // namespace orvika
