#pragma once
// The fake ONVIF camera's answers, apart from its sockets: one SOAP request
// of the device or media service in, the HTTP status and envelope out; one
// WS-Discovery datagram in, the ProbeMatches (if any) out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fake_onvif_camera.h"

namespace orvika::test::onvif_services {

inline constexpr std::string_view kDevicePath = "/onvif/device_service";
inline constexpr std::string_view kMediaPath = "/onvif/media_service";

struct Camera {
  const FakeOnvifOptions& options;
  std::string device_url;
  std::string media_url;
  std::string endpoint;                       // urn:uuid:...
  std::chrono::system_clock::time_point now;  // the camera's clock
};

struct SoapAnswer {
  int status = 200;
  std::string body;
  std::string action;      // the request's action (local name); empty when none was read
  bool refused = false;    // ter:NotAuthorized
  bool challenge = false;  // a 401: the HTTP layer adds its Digest challenge
};

// A POST of body to path (one of the two above); http_authorized: it came
// with a right HTTP Digest Authorization.
SoapAnswer Answer(const Camera& camera, std::string_view path, std::string_view body,
                  bool http_authorized);

struct ProbeAnswer {
  bool probe = false;                // the datagram was a Probe
  std::optional<std::string> reply;  // ProbeMatches, when the probe matches this camera
};

// instance_id and message_number fill wsdd:AppSequence.
ProbeAnswer AnswerProbe(const Camera& camera, std::string_view datagram, uint64_t instance_id,
                        uint64_t message_number, std::string_view message_id);

// The scopes the camera announces, name and hardware percent-encoded.
std::string Scopes(const FakeOnvifOptions& options);

}  // namespace orvika::test::onvif_services
