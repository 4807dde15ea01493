#pragma once
// What the finder offers for a profile: its label, the camera list's name for
// it, and its address with the credentials written into it the way every
// reader of a camera URL reads them back (core/camera_url.h).

#include <string>
#include <string_view>

namespace orvika::onvif {

// "H264" as "H.264", "H265" as "H.265"; other names as the camera spells them.
std::string ShownEncoding(std::string_view encoding);

// "1920×1080 H.264"; without a size, the encoding alone.
std::string ProfileLabel(int width, int height, std::string_view encoding);

// "Office — 1920×1080 H.264"; without a name, the label alone.
std::string ListName(std::string_view camera_name, std::string_view label);

// Every byte but the unreserved ones as %XX.
std::string PercentEncoded(std::string_view text);

// url with "user:password@" (each percent-encoded) in place of whatever user
// information it held; url as it is when user is empty.
std::string UrlWithCredentials(std::string_view url, std::string_view user,
                               std::string_view password);

}  // namespace orvika::onvif
