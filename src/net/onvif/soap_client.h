#pragma once
// Sends one SOAP request at a time to a camera's service over the camera
// client plugin (libcurl: HTTP Digest when the camera answers 401, https
// trusted as for any camera) and reads the reply, bounded. With credentials
// the request carries a WS-Security UsernameToken as well, its Created time
// on the camera's clock.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/known_cameras.h"
#include "net/camera_client.h"
#include "net/known_cameras_host.h"
#include "net/onvif/soap_messages.h"

namespace orvika::onvif {

struct SoapTrust {
  std::filesystem::path known_cameras;  // empty: no key is recorded
  std::string ca_file;                  // empty: the system's CA store
};

struct SoapCredentials {
  std::string user, password;
  std::chrono::seconds clock_offset{0};  // the camera's clock minus ours
};

struct SoapOutcome {
  enum class Kind {
    kOk,           // body holds the reply's Body
    kFault,        // fault holds it
    kRefused,      // HTTP 401 or 403 without a SOAP fault
    kNotSoap,      // an answer, but no SOAP (another HTTP server)
    kUnreachable,  // no answer
    kAborted,
  };
  Kind kind = Kind::kUnreachable;
  std::optional<XmlElement> body;
  std::optional<SoapFault> fault;
  int http_status = 0;
  std::string detail;  // for the log
};

class SoapClient {
 public:
  // control outlives the client: setting its aborted flag and signalling its
  // wake event ends the call in progress and every later one.
  SoapClient(SoapTrust trust, FetchControl& control);
  ~SoapClient();
  SoapClient(const SoapClient&) = delete;
  SoapClient& operator=(const SoapClient&) = delete;

  // action: the operation's full name, for the content type's action.
  SoapOutcome Call(const std::string& url, std::string_view action, std::string_view body,
                   const SoapCredentials* credentials);

 private:
  const std::string ca_file_;
  KnownCamerasHost host_;
  FetchControl& control_;
  std::unique_ptr<CameraClient> client_;  // last: it calls host_
};

}  // namespace orvika::onvif
