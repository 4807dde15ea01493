#include "core/camera_url.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"

namespace orvika {
namespace {

using ascii::HexValue;
using ascii::IsSchemeChar;
using ascii::Lower;
constexpr size_t npos = CameraUrlLayout::npos;

// Users copy addresses from Windows: a backslash is a slash everywhere.
bool IsSlash(char c) {
  return c == '/' || c == '\\';
}

// A port as written after a host: one to five digits, at most 65535.
bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5)
    return false;
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port <= 65535;
}

// "user:pa/ss@cam/x" reads as host "user" with the port "pa", which no camera
// has: the password most likely holds a slash, and the '@' that would end it
// is the last one before the slash that follows the first '@' of the rest.
// Only a URL whose port cannot be one is suspected, so that no URL that can
// work is read differently anywhere.
size_t FindSlashUserEnd(std::string_view url, const CameraUrlLayout& l) {
  if (l.user_end != npos || l.authority_end >= url.size())
    return npos;
  const std::string_view authority = url.substr(l.authority, l.authority_end - l.authority);
  const size_t colon = authority.find(':');
  if (colon == npos || authority.front() == '[' || IsPort(authority.substr(colon + 1)))
    return npos;
  size_t first_at = npos;
  for (size_t i = l.authority_end; i < url.size(); ++i) {
    if (url[i] == '?' || url[i] == '#')
      break;
    if (url[i] == '@') {
      first_at = i;
      break;
    }
  }
  if (first_at == npos)
    return npos;
  size_t next_slash = first_at;
  while (next_slash < url.size() && !IsSlash(url[next_slash]))
    ++next_slash;
  const size_t at = url.substr(0, next_slash).rfind('@');
  const size_t host_end = std::min(url.find_first_of("?#", at + 1), next_slash);
  return host_end > at + 1 ? at : npos;
}

int DefaultPort(std::string_view scheme) {
  if (scheme == "http")
    return 80;
  if (scheme == "https")
    return 443;
  if (scheme == "rtsp")
    return 554;
  return 0;
}

}  // namespace

// "%41" becomes "A"; a '%' not followed by two hex digits stays as written.
std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = HexValue(in[i + 1]);
      const int lo = HexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

CameraUrlLayout LocateCameraUrl(std::string_view url) {
  CameraUrlLayout l;
  // "://" written with slashes or backslashes; the scheme must look like one
  // and come before any slash, '?' or '#', so that "://" inside a scheme-less
  // URL's query is not taken for it.
  const size_t colon = url.find(':');
  const size_t stop = url.find_first_of("/\\?#");
  bool has_scheme = colon != npos && colon > 0 && colon < stop && url.size() >= colon + 3 &&
                    IsSlash(url[colon + 1]) && IsSlash(url[colon + 2]);
  for (size_t i = 0; has_scheme && i < colon; ++i)
    has_scheme = IsSchemeChar(url[i], i == 0);
  if (has_scheme) {
    for (char c : url.substr(0, colon))
      l.scheme += Lower(c);
    l.authority = colon + 3;
  } else {
    l.scheme = "http";
    l.authority = 0;
  }

  l.authority_end = url.size();
  for (size_t i = l.authority; i < url.size(); ++i) {
    if (IsSlash(url[i])) {
      l.authority_end = i;
      break;
    }
  }
  const std::string_view authority = url.substr(l.authority, l.authority_end - l.authority);
  const size_t at = authority.rfind('@');
  if (at != npos)
    l.user_end = l.authority + at;
  l.host = l.user_end == npos ? l.authority : l.user_end + 1;
  l.host_end = l.authority_end;
  for (size_t i = l.host; i < l.authority_end; ++i) {
    if (url[i] == '?' || url[i] == '#') {
      l.host_end = i;
      break;
    }
  }
  l.fragment = url.find('#', l.host_end);
  l.slash_user_end = FindSlashUserEnd(url, l);
  return l;
}

CameraUrl ParseCameraUrl(std::string_view url) {
  const CameraUrlLayout l = LocateCameraUrl(url);
  CameraUrl result;
  result.scheme = l.scheme;
  if (l.user_end != npos) {
    const std::string_view userinfo = url.substr(l.authority, l.user_end - l.authority);
    const size_t colon = userinfo.find(':');
    result.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != npos)
      result.password = PercentDecode(userinfo.substr(colon + 1));
    result.has_credentials = true;
  }
  result.host_port = std::string(url.substr(l.host, l.host_end - l.host));

  std::string_view hp = result.host_port;
  std::string_view port_text;
  if (!hp.empty() && hp.front() == '[') {
    const size_t close = hp.find(']');
    result.host = std::string(hp.substr(1, close == npos ? hp.npos : close - 1));
    if (close != npos && close + 1 < hp.size() && hp[close + 1] == ':')
      port_text = hp.substr(close + 2);
  } else {
    const size_t colon = hp.rfind(':');
    result.host = std::string(hp.substr(0, colon));
    if (colon != npos)
      port_text = hp.substr(colon + 1);
  }
  result.port = DefaultPort(result.scheme);
  if (!port_text.empty()) {
    int port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    result.port = (ec == std::errc() && end == port_text.data() + port_text.size()) ? port : 0;
  }
  return result;
}

std::string MaskPassword(std::string_view url) {
  const CameraUrlLayout l = LocateCameraUrl(url);
  const size_t at = l.user_end != npos ? l.user_end : l.slash_user_end;
  if (at == npos)
    return std::string(url);
  const size_t colon = url.substr(l.authority, at - l.authority).find(':');
  if (colon == npos)
    return std::string(url);
  std::string masked(url.substr(0, l.authority + colon + 1));
  masked += "***";
  masked += url.substr(at);
  return masked;
}

bool HasUserInfo(std::string_view url) {
  const CameraUrlLayout l = LocateCameraUrl(url);
  return l.user_end != npos || l.slash_user_end != npos;
}

std::optional<std::string> SlashEscapedForm(std::string_view url) {
  const CameraUrlLayout l = LocateCameraUrl(url);
  if (l.slash_user_end == npos)
    return std::nullopt;
  std::string form(url.substr(0, l.authority));
  for (char c : url.substr(l.authority, l.slash_user_end - l.authority)) {
    if (c == '/')
      form += "%2F";
    else if (c == '\\')
      form += "%5C";
    else
      form += c;
  }
  form += url.substr(l.slash_user_end);
  return form;
}

}  // namespace orvika
