#pragma once
// RTSP camera addresses: recognising them and taking the credentials out for
// the source element (MaskPassword in core/camera_url.h shows them safely).

#include <string>
#include <string_view>

namespace orvika {

// Whether url names an RTSP camera (rtsp:// or rtsps://, any letter case).
bool IsRtspUrl(std::string_view url);

struct RtspAddress {
  std::string location;  // the URL without user:password@
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
};

// Splits user[:password]@ off the authority of url, read and decoded as
// ParseCameraUrl does (the last '@' before the first slash ends them); a URL
// without them comes back unchanged with empty credentials.
RtspAddress SplitCredentials(std::string_view url);

}  // namespace orvika
