#pragma once
// The fake ONVIF camera's check of a WS-Security UsernameToken with a
// password digest: Base64(SHA1(nonce + created + password)), the created
// time within a window around the camera's own clock.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "fake_onvif_camera_xml.h"

namespace orvika::test::onvif_security {

enum class Verdict { kAccepted, kMissing, kMalformed, kWrongUser, kWrongDigest, kOutsideWindow };

// The token in the SOAP header (null: no header), checked against user and
// password with camera_now as the camera's clock.
Verdict CheckUsernameToken(const onvif_xml::Element* header, std::string_view user,
                           std::string_view password,
                           std::chrono::system_clock::time_point camera_now,
                           std::chrono::seconds window);

// Base64(SHA1(nonce + created + password)), nonce as raw bytes.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password);

std::string Base64(std::string_view bytes);
std::optional<std::string> FromBase64(std::string_view text);

// xs:dateTime ("2026-12-15T03:20:00Z", fractions and offsets too; no zone is
// taken as UTC) to a time point; nullopt when it is not one.
std::optional<std::chrono::system_clock::time_point> ParseDateTime(std::string_view text);
// A time point as xs:dateTime in UTC, whole seconds: "2026-12-15T03:20:00Z".
std::string FormatDateTime(std::chrono::system_clock::time_point when);

}  // namespace orvika::test::onvif_security
