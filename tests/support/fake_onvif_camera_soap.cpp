/*
 * Assembles SOAP 1.2 documents as strings: small functions each fill a Fault, FaultEnvelope turns
 * it into body markup, and Envelope wraps that, or an ordinary response, in the root element.
 * Header and body go in as given, so callers escape their own text.
 */
#include "fake_onvif_camera_soap.h"

#include "fake_onvif_camera_xml.h"

namespace orvika::test::onvif_soap {

std::string Envelope(std::string_view header, std::string_view body) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope";
  // Declared on the root even where unused, because bodies, fault codes and type names written as
  // text use these prefixes without declaring them.
  const std::pair<std::string_view, std::string_view> prefixes[] = {
      {"env", kEnv}, {"wsa", kWsa}, {"wsdd", kWsdd}, {"dn", kDn},     {"tds", kTds},
      {"trt", kTrt}, {"tt", kTt},   {"ter", kTer},   {"wsse", kWsse}, {"wsu", kWsu}};
  for (const auto& [prefix, uri] : prefixes)
    out.append(" xmlns:").append(prefix).append("=\"").append(uri).append("\"");
  out += ">";
  if (!header.empty())
    out.append("<env:Header>").append(header).append("</env:Header>");
  out.append("<env:Body>").append(body).append("</env:Body></env:Envelope>\n");
  return out;
}

int Fault::HttpStatus() const {
  return code == "env:Receiver" ? 500 : 400;
}

std::string FaultEnvelope(const Fault& fault) {
  std::string subcodes;
  // Built from the inside out: for NoProfile, ter:NoProfile is wrapped first and ter:InvalidArgVal
  // then goes around it. No subcodes leaves the string empty.
  for (auto it = fault.subcodes.rbegin(); it != fault.subcodes.rend(); ++it) {
    subcodes = "<env:Subcode><env:Value>" + *it + "</env:Value>" + subcodes + "</env:Subcode>";
  }
  // Only the reason is escaped here; it may quote the XML parser's error.
  return Envelope({}, "<env:Fault><env:Code><env:Value>" + fault.code + "</env:Value>" + subcodes +
                          "</env:Code><env:Reason><env:Text xml:lang=\"en\">" +
                          onvif_xml::Escape(fault.reason) + "</env:Text></env:Reason></env:Fault>");
}

Fault NotAuthorized() {
  return {"env:Sender", {"ter:NotAuthorized"}, "Sender not Authorized"};
}

Fault ActionNotSupported(std::string reason) {
  return {"env:Receiver", {"ter:ActionNotSupported"}, std::move(reason)};
}

Fault WellFormed(std::string reason) {
  return {"env:Sender", {"ter:WellFormed"}, "Well-formed Error: " + std::move(reason)};
}

Fault VersionMismatch() {
  return {"env:VersionMismatch", {}, "SOAP 1.2 only"};
}

Fault NoProfile() {
  return {"env:Sender", {"ter:InvalidArgVal", "ter:NoProfile"}, "The profile does not exist"};
}

Fault NoSuchService() {
  return {"env:Receiver",
          {"ter:ActionNotSupported", "ter:NoSuchService"},
          "The service is not supported"};
}

}  // namespace orvika::test::onvif_soap
