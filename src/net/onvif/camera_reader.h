#pragma once
// Reads a camera the user picked: its clock (without credentials), its media
// service, and with the credentials its name and model and, per profile, the
// RTSP stream and snapshot addresses, turned into the offers the user picks
// from. Failures come back as kinds (camera_finder.h).

#include <chrono>
#include <string>
#include <variant>

#include "net/onvif/camera_finder.h"
#include "net/onvif/soap_client.h"

namespace orvika::onvif {

// A refusal from a camera whose clock is further off ours than this is
// reported as kClockOff: the Created time already carries the offset, but a
// camera may check it against another clock than the one it reports.
inline constexpr std::chrono::seconds kClockTolerance{5};

// GetSystemDateAndTime without credentials: the camera's clock minus ours
// (0 when the camera gives none or asks for credentials even for it), or
// why the device service is not one.
std::variant<std::chrono::seconds, FinderError> ReadClockOffset(SoapClient& soap,
                                                                const std::string& device_url);

std::variant<CameraReading, FinderError> ReadCamera(SoapClient& soap, const FoundCamera& camera,
                                                    const std::string& user,
                                                    const std::string& password);

}  // namespace orvika::onvif
