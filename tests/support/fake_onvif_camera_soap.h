#pragma once
// What the fake ONVIF camera writes: SOAP 1.2 envelopes with the namespaces
// real cameras use, and the faults they send.

#include <string>
#include <string_view>
#include <vector>

namespace orvika::test::onvif_soap {

inline constexpr std::string_view kEnv = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view kSoap11Env = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kWsa = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
inline constexpr std::string_view kWsdd = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
inline constexpr std::string_view kDn = "http://www.onvif.org/ver10/network/wsdl";
inline constexpr std::string_view kTds = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view kTrt = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr std::string_view kTt = "http://www.onvif.org/ver10/schema";
inline constexpr std::string_view kTer = "http://www.onvif.org/ver10/error";
inline constexpr std::string_view kWsse =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr std::string_view kWsu =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";

inline constexpr std::string_view kProbeAction =
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe";
inline constexpr std::string_view kProbeMatchesAction =
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches";
inline constexpr std::string_view kAnonymous =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";

// A whole document: the XML declaration, then env:Envelope declaring every
// prefix above (env wsa wsdd dn tds trt tt ter wsse wsu), header and body.
std::string Envelope(std::string_view header, std::string_view body);

// A fault's parts and the HTTP status it goes with: env:Sender faults 400,
// env:Receiver 500, as SOAP 1.2 over HTTP has it.
struct Fault {
  std::string code;                   // "env:Sender", "env:Receiver", "env:VersionMismatch"
  std::vector<std::string> subcodes;  // outermost first: {"ter:NotAuthorized"}
  std::string reason;
  int HttpStatus() const;
};
// The whole envelope carrying the fault.
std::string FaultEnvelope(const Fault& fault);

// The faults the camera sends.
Fault NotAuthorized();
Fault ActionNotSupported(std::string reason = "Optional Action Not Implemented");
Fault WellFormed(std::string reason);
Fault VersionMismatch();
Fault NoProfile();
Fault NoSuchService();

}  // namespace orvika::test::onvif_soap
