#pragma once
// The WS-Security UsernameToken with a password digest that a camera's
// SOAP services check: Base64(SHA-1(nonce + created + password)), where
// created is our clock corrected by the camera's offset, since a camera
// refuses a token whose time lies outside its window.

#include <chrono>
#include <string>
#include <string_view>

namespace orvika::onvif {

std::string Base64(std::string_view bytes);

// "2026-12-15T03:04:05Z"
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

struct UsernameToken {
  std::string user;
  std::string nonce;    // raw bytes
  std::string created;  // UtcTimestamp
  std::string digest;   // Base64, as sent
};

// The digest of nonce + created + password.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password);

// A token with a fresh random nonce, created at our clock plus offset.
UsernameToken MakeUsernameToken(std::string user, std::string_view password,
                                std::chrono::seconds clock_offset);

// The <wsse:Security> header element for it (its texts escaped).
std::string SecurityHeader(const UsernameToken& token);

// Text made safe for XML character data and attribute values.
std::string XmlEscaped(std::string_view text);

}  // namespace orvika::onvif
