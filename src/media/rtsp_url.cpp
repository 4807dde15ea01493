#include "media/rtsp_url.h"

#include "core/ascii.h"
#include "core/camera_url.h"

namespace orvika {
namespace {

using ascii::StartsWithNoCase;

// Where the authority's userinfo lies: [begin, at) with '@' at `at`; none
// when the URL has no scheme or no userinfo.
struct UserInfo {
  size_t begin = 0;
  size_t at = std::string_view::npos;
};

UserInfo FindUserInfo(std::string_view url) {
  UserInfo info;
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos)
    return info;
  info.begin = scheme + 3;
  const size_t end = url.find_first_of("/?#", info.begin);
  const std::string_view authority = url.substr(
      info.begin, end == std::string_view::npos ? std::string_view::npos : end - info.begin);
  // The last '@': a password may hold an unescaped one.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos)
    info.at = info.begin + at;
  return info;
}

}  // namespace

bool IsRtspUrl(std::string_view url) {
  return StartsWithNoCase(url, "rtsp://") || StartsWithNoCase(url, "rtsps://");
}

RtspAddress SplitCredentials(std::string_view url) {
  RtspAddress address;
  const UserInfo info = FindUserInfo(url);
  if (info.at == std::string_view::npos) {
    address.location = std::string(url);
    return address;
  }
  // One reading of credentials for every kind of camera.
  const CameraUrl parsed = ParseCameraUrl(url);
  address.user = parsed.user;
  address.password = parsed.password;
  address.location = std::string(url.substr(0, info.begin)) + std::string(url.substr(info.at + 1));
  return address;
}

}  // namespace orvika
