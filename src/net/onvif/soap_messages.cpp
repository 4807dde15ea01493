/*
 * Builds the request bodies and their envelope as text and reads replies through ParseXml.
 * ReadSoapReply comes first and yields the Body, a fault or a reason; the Body then goes to the
 * reader that matches the request. Names are compared by local part alone, so the same code finds
 * the elements whatever prefixes a camera picks. The readers use Child where the position matters
 * and Find where the element may sit deeper.
 */
#include "net/onvif/soap_messages.h"

#include <charconv>
#include <ctime>

#include "net/onvif/username_token.h"

namespace orvika::onvif {
namespace {

// Fault codes are qualified names inside text, which the XML parser leaves alone:
// "ter:NotAuthorized" gives "NotAuthorized", and a name without a colon comes back whole.
std::string_view LocalPart(std::string_view qname) {
  const size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Takes a null e so that callers can pass on a Child that was not found. The whole text must be a
// number that fits an int: "12" gives 12, while "12px", "+12" and an empty text give nullopt.
std::optional<int> Number(const XmlElement* e, std::string_view name) {
  if (!e)
    return std::nullopt;
  const XmlElement* n = e->Child(name);
  if (!n)
    return std::nullopt;
  int value = 0;
  const char* first = n->text.data();
  const char* last = first + n->text.size();
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last)
    return std::nullopt;
  return value;
}

constexpr char kDevice[] = "http://www.onvif.org/ver10/device/wsdl";
constexpr char kMedia[] = "http://www.onvif.org/ver10/media/wsdl";
constexpr char kSchema[] = "http://www.onvif.org/ver10/schema";

// A request element without content.
std::string Empty(std::string_view name, const char* ns) {
  return "<" + std::string(name) + " xmlns=\"" + ns + "\"/>";
}

}  // namespace

// Both parts are put in as they are, so they must be well-formed already. The prefix s bound here
// is also used by SecurityHeader for its mustUnderstand attribute.
std::string SoapEnvelope(std::string_view security_header, std::string_view body) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">";
  if (!security_header.empty())
    out.append("<s:Header>").append(security_header).append("</s:Header>");
  out.append("<s:Body>").append(body).append("</s:Body></s:Envelope>");
  return out;
}

std::string GetSystemDateAndTimeRequest() {
  return Empty("GetSystemDateAndTime", kDevice);
}

std::string GetCapabilitiesRequest() {
  return std::string("<GetCapabilities xmlns=\"") + kDevice + "\"><Category>Media</Category>" +
         "</GetCapabilities>";
}

std::string GetDeviceInformationRequest() {
  return Empty("GetDeviceInformation", kDevice);
}

std::string GetProfilesRequest() {
  return Empty("GetProfiles", kMedia);
}

std::string GetStreamUriRequest(std::string_view profile_token) {
  // Protocol inherits the schema namespace from Transport, while ProfileToken, outside those two,
  // is back in the media namespace.
  return std::string("<GetStreamUri xmlns=\"") + kMedia + "\"><StreamSetup>" + "<Stream xmlns=\"" +
         kSchema + "\">RTP-Unicast</Stream>" + "<Transport xmlns=\"" + kSchema +
         "\"><Protocol>RTSP</Protocol></Transport></StreamSetup>" + "<ProfileToken>" +
         XmlEscaped(profile_token) + "</ProfileToken></GetStreamUri>";
}

std::string GetSnapshotUriRequest(std::string_view profile_token) {
  return std::string("<GetSnapshotUri xmlns=\"") + kMedia + "\"><ProfileToken>" +
         XmlEscaped(profile_token) + "</ProfileToken></GetSnapshotUri>";
}

SoapReply ReadSoapReply(std::string_view bytes) {
  SoapReply reply;
  XmlLimits limits;
  limits.max_bytes = kMaxSoapReply;
  std::string why;
  std::optional<XmlElement> root = ParseXml(bytes, limits, &why);
  if (!root) {
    reply.not_soap = why;
    return reply;
  }
  if (root->name != "Envelope") {
    reply.not_soap = "the root is <" + root->name + ">, not a SOAP envelope";
    return reply;
  }
  // With several Body children the last one is taken.
  XmlElement* body = nullptr;
  for (XmlElement& child : root->children)
    if (child.name == "Body")
      body = &child;
  if (!body) {
    reply.not_soap = "a SOAP envelope without a body";
    return reply;
  }
  if (const XmlElement* fault = body->Child("Fault")) {
    SoapFault f;
    if (const XmlElement* code = fault->Child("Code")) {
      // The search runs in document order, so this is the code's own Value, which precedes
      // Subcode. The view points into a temporary string and is copied before that ends.
      f.code = LocalPart(code->TextOf("Value"));
      // Subcodes nest: Code/Subcode/Value, Subcode/Subcode/Value, ...
      for (const XmlElement* sub = code->Child("Subcode"); sub; sub = sub->Child("Subcode"))
        if (const XmlElement* value = sub->Child("Value"))
          f.subcodes.emplace_back(LocalPart(value->text));
    } else {
      // SOAP 1.1: <faultcode>
      f.code = LocalPart(fault->TextOf("faultcode"));
    }
    // The first Text in document order, so of several languages the first listed.
    f.reason = fault->TextOf("Text");
    if (f.reason.empty())
      f.reason = fault->TextOf("faultstring");
    reply.fault = std::move(f);
    return reply;
  }
  // body points into root, which ends with this function, so the element is moved out.
  reply.body = std::move(*body);
  return reply;
}

bool IsAuthorizationFault(const SoapFault& fault) {
  for (const std::string& sub : fault.subcodes)
    if (sub == "NotAuthorized" || sub == "FailedAuthentication" || sub == "InvalidSecurityToken" ||
        sub == "InvalidSecurity" || sub == "MessageExpired")
      return true;
  // A SOAP 1.1 fault has no subcodes here, so its code itself is checked.
  return fault.code == "FailedAuthentication" || fault.code == "NotAuthorized";
}

std::optional<std::chrono::system_clock::time_point> ReadCameraClock(const XmlElement& body) {
  const XmlElement* utc = body.Find("UTCDateTime");
  if (!utc)
    return std::nullopt;
  const XmlElement* date = utc->Child("Date");
  const XmlElement* time = utc->Child("Time");
  const auto year = Number(date, "Year"), month = Number(date, "Month"), day = Number(date, "Day");
  const auto hour = Number(time, "Hour"), minute = Number(time, "Minute"),
             second = Number(time, "Second");
  // A missing Date or Time ends here as well, since Number returns nullopt for null.
  if (!year || !month || !day || !hour || !minute || !second)
    return std::nullopt;
  // Years past 2200 would overflow the clock's nanoseconds (2262).
  if (*year < 1970 || *year > 2200 || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
      *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59 || *second < 0 || *second > 60)
    return std::nullopt;
  std::tm tm{};
  // tm counts years from 1900 and months from 0: December 2026 is 126 and 11. timegm carries over
  // what the range check lets through, so second 60 becomes the next minute and 31 April becomes 1
  // May.
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  const std::time_t t = timegm(&tm);
  // From 1970 on no valid time is -1, so this is a failure.
  if (t == static_cast<std::time_t>(-1))
    return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

// Media is searched at any depth, but XAddr only directly below it, so that another service's
// address is not taken.
std::optional<std::string> ReadMediaAddress(const XmlElement& body) {
  const XmlElement* media = body.Find("Media");
  if (!media)
    return std::nullopt;
  const XmlElement* xaddr = media->Child("XAddr");
  if (!xaddr || xaddr->text.empty())
    return std::nullopt;
  return xaddr->text;
}

std::optional<DeviceInformation> ReadDeviceInformation(const XmlElement& body) {
  const XmlElement* reply = body.Child("GetDeviceInformationResponse");
  if (!reply)
    return std::nullopt;
  return DeviceInformation{reply->TextOf("Manufacturer"), reply->TextOf("Model")};
}

std::optional<std::vector<MediaProfile>> ReadProfiles(const XmlElement& body) {
  const XmlElement* reply = body.Child("GetProfilesResponse");
  if (!reply)
    return std::nullopt;
  // Stays empty, unlike nullopt, when the reply came but held no usable profile.
  std::vector<MediaProfile> profiles;
  for (const XmlElement& p : reply->children) {
    if (p.name != "Profiles")
      continue;
    MediaProfile profile;
    profile.token = p.Attribute("token").value_or("");
    if (const XmlElement* name = p.Child("Name"))
      profile.name = name->text;
    const XmlElement* encoder = p.Child("VideoEncoderConfiguration");
    if (profile.token.empty() || !encoder)
      continue;
    if (const XmlElement* encoding = encoder->Child("Encoding"))
      profile.encoding = encoding->text;
    const XmlElement* resolution = encoder->Child("Resolution");
    // A size that is missing or no number becomes 0 and the profile is kept.
    profile.width = Number(resolution, "Width").value_or(0);
    profile.height = Number(resolution, "Height").value_or(0);
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

std::optional<std::string> ReadMediaUri(const XmlElement& body) {
  const XmlElement* media_uri = body.Find("MediaUri");
  if (!media_uri)
    return std::nullopt;
  const XmlElement* uri = media_uri->Child("Uri");
  if (!uri || uri->text.empty())
    return std::nullopt;
  return uri->text;
}

}  // namespace orvika::onvif
