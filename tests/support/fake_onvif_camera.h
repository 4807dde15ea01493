#pragma once
// A fake ONVIF camera on loopback: a WS-Discovery responder (UDP 3702,
// member of 239.255.255.250 on one interface) and the device and media
// services over HTTP, speaking SOAP 1.2 as real cameras do. Every call but
// the ones real cameras answer before a login (GetSystemDateAndTime,
// GetCapabilities, GetServices, GetHostname) wants a WS-Security
// UsernameToken with a password digest whose created time lies within 5 s of
// the camera's clock; anything else gets the SOAP fault env:Sender /
// ter:NotAuthorized over HTTP 400 (SOAP 1.2 over HTTP sends sender faults
// with 400; a 401 would need an HTTP challenge this camera does not make).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvika::test {

struct FakeOnvifProfile {
  std::string token, name;    // "main", "Main stream"
  int width = 0, height = 0;  // 1920, 1080
  std::string encoding;       // "H264" (as ONVIF spells it)
  std::string stream_uri;     // rtsp://127.0.0.1:<port>/... (the fake RTSP camera's)
  std::string snapshot_uri;   // http://127.0.0.1:<port>/... (the fake HTTP camera's); empty: none
};

struct FakeOnvifOptions {
  std::string user = "admin", password = "secret";
  std::string name = "Office", hardware = "FakeCam";  // the device's scopes
  std::vector<FakeOnvifProfile> profiles;
  std::chrono::seconds clock_offset{0};         // the camera's clock minus ours
  std::string interface_address = "127.0.0.1";  // joins 239.255.255.250 here
  bool discoverable = true;                     // answers WS-Discovery probes on :3702
  // Also takes HTTP Digest (RFC 7616, user and password as above) in place
  // of a UsernameToken; a request with neither gets 401 with the challenge.
  bool http_digest = false;
};

class FakeOnvifCamera {
 public:
  // Started when constructed; throws when a socket cannot be had.
  explicit FakeOnvifCamera(FakeOnvifOptions options);
  ~FakeOnvifCamera();  // stopped and joined
  FakeOnvifCamera(const FakeOnvifCamera&) = delete;
  FakeOnvifCamera& operator=(const FakeOnvifCamera&) = delete;

  std::string DeviceServiceUrl() const;   // http://127.0.0.1:<port>/onvif/device_service
  std::string MediaServiceUrl() const;    // http://127.0.0.1:<port>/onvif/media_service
  std::string EndpointReference() const;  // urn:uuid:...
  // How many requests of a SOAP action ("GetProfiles", "GetSystemDateAndTime",
  // "Probe", ...) it has seen, authorised or not.
  int Requests(std::string_view action) const;
  // How many of them it refused with ter:NotAuthorized.
  int Refused(std::string_view action) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvika::test
