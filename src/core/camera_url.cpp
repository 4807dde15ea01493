#include "core/camera_url.h"

#include <algorithm>
#include <charconv>

#include "core/ascii.h"

namespace orvika {
namespace {

using ascii::HexValue;
using ascii::IsSchemeChar;

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSlash(char c) {
  return c == '/' || c == '\\';
}

// Where the parts of a written URL are, as offsets into it.
struct Layout {
  std::string scheme;                  // lower-cased
  size_t authority = 0;                // first character after "://"
  size_t authority_end = 0;            // first '/', '\', '?' or '#' after it, or the end
  size_t at = std::string_view::npos;  // the '@' ending the credentials
};

Layout Locate(std::string_view url) {
  Layout l;
  // "://" written with slashes or backslashes; the scheme must look like one
  // so that "://" inside a scheme-less URL's query is not taken for it.
  size_t colon = url.find(':');
  const size_t stop = std::min({url.find('/'), url.find('\\'), url.find('?'), url.find('#')});
  bool has_scheme = colon != std::string_view::npos && colon > 0 && colon < stop &&
                    url.size() >= colon + 3 && IsSlash(url[colon + 1]) && IsSlash(url[colon + 2]);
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
    const char c = url[i];
    if (IsSlash(c) || c == '?' || c == '#') {
      l.authority_end = i;
      break;
    }
  }
  // The last '@' ends the credentials, so an '@' in a password may stay unescaped.
  const std::string_view authority = url.substr(l.authority, l.authority_end - l.authority);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos)
    l.at = l.authority + at;
  return l;
}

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

CameraUrl ParseCameraUrl(std::string_view url) {
  const Layout l = Locate(url);
  CameraUrl result;
  result.scheme = l.scheme;
  size_t host_start = l.authority;
  if (l.at != std::string_view::npos) {
    const std::string_view userinfo = url.substr(l.authority, l.at - l.authority);
    const size_t colon = userinfo.find(':');
    result.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos)
      result.password = PercentDecode(userinfo.substr(colon + 1));
    result.has_credentials = true;
    host_start = l.at + 1;
  }
  result.host_port = std::string(url.substr(host_start, l.authority_end - host_start));

  std::string_view hp = result.host_port;
  std::string_view port_text;
  if (!hp.empty() && hp.front() == '[') {
    const size_t close = hp.find(']');
    result.host = std::string(hp.substr(1, close == std::string_view::npos ? hp.npos : close - 1));
    if (close != std::string_view::npos && close + 1 < hp.size() && hp[close + 1] == ':')
      port_text = hp.substr(close + 2);
  } else {
    const size_t colon = hp.rfind(':');
    result.host = std::string(hp.substr(0, colon));
    if (colon != std::string_view::npos)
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
  const Layout l = Locate(url);
  if (l.at == std::string_view::npos)
    return std::string(url);
  const size_t colon = url.substr(l.authority, l.at - l.authority).find(':');
  if (colon == std::string_view::npos)
    return std::string(url);
  std::string masked(url.substr(0, l.authority + colon + 1));
  masked += "***";
  masked += url.substr(l.at);
  return masked;
}

bool HasPassword(std::string_view url) {
  return !ParseCameraUrl(url).password.empty();
}

}  // namespace orvika
