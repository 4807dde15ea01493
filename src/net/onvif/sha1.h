#pragma once
// SHA-1, for the password digest of a WS-Security UsernameToken, which
// requires it. Written here because the program links no crypto library of
// its own: OpenSSL is mapped only by the camera client plugin.

#include <array>
#include <cstdint>
#include <string_view>

namespace orvika::onvif {

std::array<uint8_t, 20> Sha1(std::string_view bytes);

}  // namespace orvika::onvif
