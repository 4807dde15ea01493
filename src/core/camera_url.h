#pragma once
// A camera address as the user wrote it (http, https or rtsp), taken apart
// into what a client needs to reach the camera: scheme, host, port and the
// credentials, which never travel inside the URL itself. Shared by every kind
// of camera so credentials are handled in one place.

#include <string>
#include <string_view>

namespace orvika {

struct CameraUrl {
  // Lower-cased; "http" when the URL names none.
  std::string scheme;
  // Percent-decoded user name and password from "user:password@".
  std::string user;
  std::string password;
  bool has_credentials = false;  // the URL holds "user@" or "user:password@"
  // The authority without the credentials, as written ("cam:8080", "[::1]").
  std::string host_port;
  // The host as written, without brackets around an IPv6 address.
  std::string host;
  // The port written, or the scheme's default (80, 443, 554); 0 when unknown.
  int port = 0;
};

// Never fails; a URL without "://" is taken as http. Backslashes count as
// slashes and the fragment is ignored, as the snapshot client does.
CameraUrl ParseCameraUrl(std::string_view url);

// The URL exactly as written, with the password replaced by "***"; the user
// name stays. For anything that reaches the screen or a log.
std::string MaskPassword(std::string_view url);

// True when the URL carries a non-empty password.
bool HasPassword(std::string_view url);

}  // namespace orvika
