/*
 * Builds the texts a user picks a camera profile by, and a URL that carries the chosen
 * credentials. ShownEncoding feeds ProfileLabel, whose result can serve as ListName's label, and
 * PercentEncoded feeds UrlWithCredentials; they share no state.
 */
#include "net/onvif/camera_choice.h"

#include "core/ascii.h"
#include "core/camera_url.h"

namespace orvika::onvif {

std::string ShownEncoding(std::string_view encoding) {
  if (ascii::EqualsNoCase(encoding, "H264"))
    return "H.264";
  if (ascii::EqualsNoCase(encoding, "H265"))
    return "H.265";
  return std::string(encoding);
}

std::string ProfileLabel(int width, int height, std::string_view encoding) {
  const std::string shown = ShownEncoding(encoding);
  if (width <= 0 || height <= 0)
    return shown;
  std::string label = std::to_string(width) + "\u00d7" + std::to_string(height);
  if (!shown.empty())
    label += " " + shown;
  return label;
}

std::string ListName(std::string_view camera_name, std::string_view label) {
  if (camera_name.empty())
    return std::string(label);
  if (label.empty())
    return std::string(camera_name);
  return std::string(camera_name) + " \u2014 " + std::string(label);
}

std::string PercentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Without this cast a byte above 127 would be negative where char is signed, and the shift
    // below would index outside kHex. The UTF-8 bytes C3 A9 come out as %C3%A9.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::string UrlWithCredentials(std::string_view url, std::string_view user,
                               std::string_view password) {
  if (user.empty())
    return std::string(url);
  const CameraUrlLayout layout = LocateCameraUrl(url);
  std::string out(url.substr(0, layout.authority));
  // An address typed without a scheme, such as cam/live, gets one here, so the credentials end up
  // behind "://".
  if (layout.authority == 0 && url.find("://") == std::string_view::npos)
    out = "http://";
  out += PercentEncoded(user);
  if (!password.empty())
    out += ":" + PercentEncoded(password);
  out += '@';
  // What follows the old user information, or the whole authority.
  const size_t rest =
      layout.user_end != CameraUrlLayout::npos ? layout.user_end + 1 : layout.authority;
  out += url.substr(rest);
  return out;
}

}  // namespace orvika::onvif
