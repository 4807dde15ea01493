#pragma once
// The SOAP requests the finder sends to a camera's device and media services,
// and the reading of their replies: each reader takes the reply's Body and
// returns what the finder needs, or nullopt when it is missing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/onvif/xml_tree.h"

namespace orvika::onvif {

// Largest SOAP reply read.
inline constexpr size_t kMaxSoapReply = size_t{1} << 20;

// A SOAP 1.2 envelope around body, with security_header (may be empty).
std::string SoapEnvelope(std::string_view security_header, std::string_view body);

// Request bodies.
std::string GetSystemDateAndTimeRequest();
std::string GetCapabilitiesRequest();
std::string GetDeviceInformationRequest();
std::string GetProfilesRequest();
std::string GetStreamUriRequest(std::string_view profile_token);
std::string GetSnapshotUriRequest(std::string_view profile_token);

struct SoapFault {
  std::string code;                   // local part: "Sender", "Receiver"
  std::vector<std::string> subcodes;  // local parts: "NotAuthorized", ...
  std::string reason;
};

// A reply read: its Body, or its fault, or why it is no SOAP.
struct SoapReply {
  std::optional<XmlElement> body;  // the Body element when no fault
  std::optional<SoapFault> fault;
  std::string not_soap;  // why, when neither
};
SoapReply ReadSoapReply(std::string_view bytes);

// A fault that says the credentials (or the token's time) were refused.
bool IsAuthorizationFault(const SoapFault& fault);

// GetSystemDateAndTime: the camera's UTC clock.
std::optional<std::chrono::system_clock::time_point> ReadCameraClock(const XmlElement& body);
// GetCapabilities: the media service address.
std::optional<std::string> ReadMediaAddress(const XmlElement& body);

struct DeviceInformation {
  std::string manufacturer, model;
};
std::optional<DeviceInformation> ReadDeviceInformation(const XmlElement& body);

struct MediaProfile {
  std::string token, name;
  int width = 0, height = 0;
  std::string encoding;  // as the camera spells it: "H264", "JPEG", ...
};
// GetProfiles: the profiles with a token and a video encoder.
std::optional<std::vector<MediaProfile>> ReadProfiles(const XmlElement& body);

// GetStreamUri and GetSnapshotUri: MediaUri's Uri.
std::optional<std::string> ReadMediaUri(const XmlElement& body);

}  // namespace orvika::onvif
