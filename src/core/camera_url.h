#pragma once
// A camera address as the user wrote it (http, https or rtsp), taken apart
// into what a client needs to reach the camera: scheme, host, port and the
// credentials, which never travel inside the URL itself. Every reader of a
// camera URL (the snapshot client, the RTSP source, masking, the list file's
// mode) goes through LocateCameraUrl, so all of them read a URL alike.
//
// The reading: the authority is the text between "//" and the next slash (a
// backslash counts as one); a '#' or '?' inside it does not end it, and within
// it the last '@' ends the user information. So "http://admin:Pa#2024@cam/x"
// is user "admin", password "Pa#2024", host "cam", while "http://cam/a?m=a@b"
// has host "cam" and no user. After the user information (or without one) the
// host ends at a '?' or '#', which a host cannot hold: "http://cam?res=hi".
// Valid %XX sequences in the user information are decoded; a '%' not followed
// by two hex digits is taken as written.

#include <optional>
#include <string>
#include <string_view>

namespace orvika {

// Where the parts of a written URL lie, as offsets into it.
struct CameraUrlLayout {
  static constexpr size_t npos = std::string_view::npos;

  // Lower-cased; "http" when the URL names none.
  std::string scheme;
  // First character after "://" (0 without a scheme).
  size_t authority = 0;
  // The first slash after authority, or the URL's end.
  size_t authority_end = 0;
  // The '@' ending the user information, or npos.
  size_t user_end = npos;
  // host[:port] is [host, host_end); path, query and fragment follow it.
  size_t host = 0;
  size_t host_end = 0;
  // The '#' that starts the fragment (after host), or npos.
  size_t fragment = npos;
  // Without user information: the '@' that would end it if the password held
  // a slash (see SlashEscapedForm), or npos. Never used to connect.
  size_t slash_user_end = npos;
};

// Never fails; a URL without "://" is taken as http.
CameraUrlLayout LocateCameraUrl(std::string_view url);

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

// Never fails; a URL without "://" is taken as http.
CameraUrl ParseCameraUrl(std::string_view url);

// "%41" becomes "A"; a '%' not followed by two hex digits stays as written.
std::string PercentDecode(std::string_view in);

// The URL exactly as written, with the password replaced by "***"; the user
// name stays. For anything that reaches the screen or a log. A password that
// seems to hold a slash (SlashEscapedForm) is hidden too.
std::string MaskPassword(std::string_view url);

// True when the URL holds user information ("user@", "user:password@"), or
// seems to hold a password with a slash in it.
bool HasUserInfo(std::string_view url);

// A slash (or backslash) in a password cannot be told apart from the start of
// the path: "http://admin:pa/ss@cam/x" reads as host "admin". When a URL
// looks like that, the same URL with those characters written %2F (%5C);
// otherwise nullopt.
std::optional<std::string> SlashEscapedForm(std::string_view url);

}  // namespace orvika
