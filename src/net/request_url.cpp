/*
 * Cuts a camera URL at the offsets LocateCameraUrl reports, copying the authority unchanged and
 * passing the rest through AppendEncoded.
 */
#include "net/request_url.h"

#include <algorithm>

#include "core/camera_url.h"

namespace orvika {
namespace {

void AppendEncoded(std::string& out, std::string_view in) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and pass the control
    // test below.
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch == '\\' ? '/' : ch;
    }
  }
}

}  // namespace

RequestUrl SplitRequestUrl(std::string_view written) {
  const CameraUrlLayout l = LocateCameraUrl(written);
  RequestUrl result;
  result.scheme = l.scheme;
  result.authority = std::string(written.substr(l.authority, l.host_end - l.authority));
  const size_t end = std::min(l.fragment, written.size());
  const std::string_view rest = written.substr(l.host_end, end - l.host_end);
  // "?x=1" becomes "/?x=1"; a leading backslash needs no extra slash, since AppendEncoded converts
  // it.
  if (rest.empty() || (rest.front() != '/' && rest.front() != '\\'))
    result.target.push_back('/');
  AppendEncoded(result.target, rest);
  return result;
}

}  // namespace orvika
