#include "net/request_url.h"

#include <algorithm>

#include "core/ascii.h"

namespace orvika {
namespace {

using ascii::IsScheme;
using ascii::Lower;

void AppendEncoded(std::string& out, std::string_view in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

}  // namespace

RequestUrl SplitRequestUrl(std::string_view written) {
  std::string url(written.substr(0, written.find('#')));
  std::replace(url.begin(), url.end(), '\\', '/');

  RequestUrl result;
  std::string_view rest = url;
  const size_t sep = rest.find("://");
  // A well-formed scheme only: "://" in a scheme-less URL's query is not the
  // scheme's end.
  if (sep != std::string_view::npos && IsScheme(rest.substr(0, sep))) {
    result.scheme.reserve(sep);
    for (char c : rest.substr(0, sep))
      result.scheme += Lower(c);
    rest.remove_prefix(sep + 3);
  } else {
    // Users often type "192.168.1.5/snap.jpg": take it as plain HTTP.
    result.scheme = "http";
  }

  const size_t path_start = std::min(rest.find('/'), rest.find('?'));
  if (path_start == std::string_view::npos) {
    result.authority = std::string(rest);
    rest = {};
  } else {
    result.authority = std::string(rest.substr(0, path_start));
    rest.remove_prefix(path_start);
  }

  if (rest.empty() || rest.front() != '/')
    result.target.push_back('/');
  AppendEncoded(result.target, rest);
  return result;
}

}  // namespace orvika
