#include "media/rtsp_url.h"

#include <cctype>

namespace orvika {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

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
  const std::string_view userinfo = url.substr(info.begin, info.at - info.begin);
  const size_t colon = userinfo.find(':');
  address.user = PercentDecode(userinfo.substr(0, colon));
  if (colon != std::string_view::npos)
    address.password = PercentDecode(userinfo.substr(colon + 1));
  address.location = std::string(url.substr(0, info.begin)) + std::string(url.substr(info.at + 1));
  return address;
}

std::string MaskPassword(std::string_view url) {
  const UserInfo info = FindUserInfo(url);
  if (info.at == std::string_view::npos)
    return std::string(url);
  const size_t colon = url.substr(info.begin, info.at - info.begin).find(':');
  if (colon == std::string_view::npos)
    return std::string(url);
  return std::string(url.substr(0, info.begin + colon + 1)) + "***" +
         std::string(url.substr(info.at));
}

}  // namespace orvika
