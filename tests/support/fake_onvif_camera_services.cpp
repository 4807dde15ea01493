/*
 * Turns one SOAP request or one discovery datagram into a reply, working from a const Camera and
 * keeping nothing between calls. A request passes parsing, the envelope check, the match of its
 * namespace to the path and then the login, after which its local name picks the function that
 * writes the response. A probe is compared with the types and scopes the camera announces, and a
 * match yields one envelope. Replies are joined as strings, so configured text must be escaped on
 * the way in, and element prefixes rely on onvif_soap::Envelope declaring them.
 */
#include "fake_onvif_camera_services.h"

#include <cctype>
#include <ctime>
#include <set>
#include <sstream>

#include "fake_onvif_camera_security.h"
#include "fake_onvif_camera_soap.h"
#include "fake_onvif_camera_xml.h"

namespace orvika::test::onvif_services {
namespace {

using onvif_soap::Fault;
using onvif_xml::Element;
using onvif_xml::Escape;

// CheckUsernameToken holds a token's created time against camera.now, so a client whose clock is
// off has to read GetSystemDateAndTime first, which needs no login.
constexpr std::chrono::seconds kCreatedWindow{5};
constexpr size_t kMaxRequest = 64 * 1024;

// Actions answered before a login, as real cameras do.
const std::set<std::string, std::less<>> kPreAuth = {"GetSystemDateAndTime", "GetCapabilities",
                                                     "GetServices", "GetHostname"};

// Writes name and value as they are. Text that may hold & or < has to go through Escape first, and
// name is repeated in the end tag, so it cannot carry attributes.
std::string Tag(std::string_view name, std::string_view value) {
  std::string out;
  out.append("<").append(name).append(">").append(value).append("</").append(name).append(">");
  return out;
}

std::string Bool(bool b) {
  return b ? "true" : "false";
}

// The HTTP status follows from the fault's code, 400 or 500. Login refusals start from this answer
// too and then set refused, and for a challenge also status 401, themselves.
SoapAnswer FaultAnswer(const Fault& fault, std::string action = {}) {
  return {fault.HttpStatus(), onvif_soap::FaultEnvelope(fault), std::move(action), false};
}

SoapAnswer Ok(std::string_view body, std::string action) {
  return {200, onvif_soap::Envelope({}, body), std::move(action), false};
}

std::string DateTime(std::chrono::system_clock::time_point when) {
  const time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0: 2026-12-15 arrives as tm_year 126 and tm_mon 11
  // and is written as 2026 and 12.
  return "<tt:Time>" + Tag("tt:Hour", std::to_string(tm.tm_hour)) +
         Tag("tt:Minute", std::to_string(tm.tm_min)) + Tag("tt:Second", std::to_string(tm.tm_sec)) +
         "</tt:Time><tt:Date>" + Tag("tt:Year", std::to_string(tm.tm_year + 1900)) +
         Tag("tt:Month", std::to_string(tm.tm_mon + 1)) +
         Tag("tt:Day", std::to_string(tm.tm_mday)) + "</tt:Date>";
}

// Local time repeats UTC because the zone is UTC0 without daylight saving. Both come from c.now,
// the clock the token check uses, so a client can work out its offset from this answer.
std::string SystemDateAndTime(const Camera& c) {
  return "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
         "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings>"
         "<tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone>"
         "<tt:UTCDateTime>" +
         DateTime(c.now) + "</tt:UTCDateTime><tt:LocalDateTime>" + DateTime(c.now) +
         "</tt:LocalDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>";
}

// Uses the same test as GetSnapshotUri in Media, a non-empty snapshot_uri, so GetServices
// announces snapshots when at least one profile can give one. An empty profile list gives false.
bool HasSnapshot(const FakeOnvifOptions& o) {
  for (const FakeOnvifProfile& p : o.profiles) {
    if (!p.snapshot_uri.empty())
      return true;
  }
  return false;
}

std::string DeviceCapabilities(const Camera& c) {
  return "<tt:Device>" + Tag("tt:XAddr", Escape(c.device_url)) +
         "<tt:Network><tt:IPFilter>false</tt:IPFilter><tt:ZeroConfiguration>false"
         "</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false</tt:DynDNS>"
         "</tt:Network><tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve>"
         "<tt:DiscoveryBye>false</tt:DiscoveryBye><tt:RemoteDiscovery>false</tt:RemoteDiscovery>"
         "<tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>"
         "<tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2"
         "</tt:Major><tt:Minor>60</tt:Minor></tt:SupportedVersions></tt:System>"
         "<tt:Security><tt:TLS1.1>false</tt:TLS1.1><tt:TLS1.2>false</tt:TLS1.2>"
         "<tt:OnboardKeyGeneration>false</tt:OnboardKeyGeneration><tt:AccessPolicyConfig>false"
         "</tt:AccessPolicyConfig><tt:X.509Token>false</tt:X.509Token><tt:SAMLToken>false"
         "</tt:SAMLToken><tt:KerberosToken>false</tt:KerberosToken><tt:RELToken>false"
         "</tt:RELToken></tt:Security></tt:Device>";
}

std::string MediaCapabilities(const Camera& c) {
  return "<tt:Media>" + Tag("tt:XAddr", Escape(c.media_url)) +
         "<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true"
         "</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities>"
         "</tt:Media>";
}

// Collects the wanted categories as flags before writing anything, so repeated ones add nothing
// and Device comes before Media whatever order was asked. One unknown category fails the whole
// request: Device plus Events gives just the NoSuchService fault.
SoapAnswer GetCapabilities(const Camera& c, const Element& request) {
  bool device = false, media = false;
  for (const Element& category : request.children) {
    if (category.ns != onvif_soap::kTds || category.name != "Category")
      continue;
    const std::string v = category.Trimmed();
    if (v == "All") {
      device = media = true;
    } else if (v == "Device") {
      device = true;
    } else if (v == "Media") {
      media = true;
    } else {
      return FaultAnswer(onvif_soap::NoSuchService(), "GetCapabilities");
    }
  }
  // Both flags can still be false here only if the request had no Category, since each one read
  // sets a flag or returns; that counts as All.
  if (!device && !media)
    device = media = true;
  return Ok("<tds:GetCapabilitiesResponse><tds:Capabilities>" +
                (device ? DeviceCapabilities(c) : "") + (media ? MediaCapabilities(c) : "") +
                "</tds:Capabilities></tds:GetCapabilitiesResponse>",
            "GetCapabilities");
}

SoapAnswer GetServices(const Camera& c, const Element& request) {
  const Element* include = request.Child(onvif_soap::kTds, "IncludeCapability");
  // xs:boolean may be written true or 1; a missing element counts as false.
  const bool with = include && (include->Trimmed() == "true" || include->Trimmed() == "1");
  const std::string version =
      "<tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor>"
      "</tds:Version>";
  std::string device = "<tds:Service>" + Tag("tds:Namespace", onvif_soap::kTds) +
                       Tag("tds:XAddr", Escape(c.device_url));
  if (with) {
    device +=
        "<tds:Capabilities><tds:Capabilities><tds:Network IPFilter=\"false\" "
        "ZeroConfiguration=\"false\" IPVersion6=\"false\" DynDNS=\"false\"/>"
        "<tds:Security UsernameToken=\"true\" HttpDigest=\"false\"/>"
        "<tds:System DiscoveryResolve=\"false\" DiscoveryBye=\"false\" RemoteDiscovery=\"false\" "
        "SystemBackup=\"false\" SystemLogging=\"false\" FirmwareUpgrade=\"false\"/>"
        "</tds:Capabilities></tds:Capabilities>";
  }
  device += version + "</tds:Service>";
  std::string media = "<tds:Service>" + Tag("tds:Namespace", onvif_soap::kTrt) +
                      Tag("tds:XAddr", Escape(c.media_url));
  if (with) {
    media += "<tds:Capabilities><trt:Capabilities SnapshotUri=\"" + Bool(HasSnapshot(c.options)) +
             "\" Rotation=\"false\" VideoSourceMode=\"false\" OSD=\"false\">"
             "<trt:ProfileCapabilities MaximumNumberOfProfiles=\"" +
             std::to_string(c.options.profiles.size()) +
             "\"/><trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"true\" "
             "RTP_RTSP_TCP=\"true\" NonAggregateControl=\"false\" NoRTSPStreaming=\"false\"/>"
             "</trt:Capabilities></tds:Capabilities>";
  }
  media += version + "</tds:Service>";
  return Ok("<tds:GetServicesResponse>" + device + media + "</tds:GetServicesResponse>",
            "GetServices");
}

// Takes the first 12 characters of the UUID without dashes, in upper case:
// urn:uuid:1a2b3c4d-5e6f-... gives 1A2B3C4D5E6F. The endpoint must be at least as long as the
// urn:uuid: prefix, or substr throws std::out_of_range.
std::string Serial(const Camera& c) {
  std::string serial;
  for (const char ch : c.endpoint.substr(std::string_view("urn:uuid:").size())) {
    if (ch != '-' && serial.size() < 12)
      serial += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return serial;
}

// Keeps the letters and digits of the hardware name in lower case, so Cam-12 X becomes cam12x,
// which GetHostname can write without Escape. If none are left the name is camera.
std::string HostName(const FakeOnvifOptions& o) {
  std::string host;
  for (const char ch : o.hardware) {
    if (std::isalnum(static_cast<unsigned char>(ch)))
      host += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return host.empty() ? "camera" : host;
}

// element differs because GetProfiles and GetProfile wrap the same content under different names.
// The profiles share one video source configuration, hence uses is their number, while each has
// its own encoder configuration with a use count of 1.
std::string Profile(std::string_view element, const FakeOnvifProfile& p, size_t uses) {
  const std::string w = std::to_string(p.width), h = std::to_string(p.height);
  std::string out = "<" + std::string(element) + " token=\"" + Escape(p.token) +
                    "\" fixed=\"true\">" + Tag("tt:Name", Escape(p.name)) +
                    "<tt:VideoSourceConfiguration token=\"video_source_config\">"
                    "<tt:Name>Video source</tt:Name>" +
                    Tag("tt:UseCount", std::to_string(uses)) +
                    "<tt:SourceToken>video_source</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" "
                    "width=\"" +
                    w + "\" height=\"" + h +
                    "\"/></tt:VideoSourceConfiguration>"
                    "<tt:VideoEncoderConfiguration token=\"encoder_" +
                    Escape(p.token) + "\">" + Tag("tt:Name", Escape(p.name)) +
                    "<tt:UseCount>1</tt:UseCount>" + Tag("tt:Encoding", Escape(p.encoding)) +
                    "<tt:Resolution>" + Tag("tt:Width", w) + Tag("tt:Height", h) +
                    "</tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl>"
                    "<tt:FrameRateLimit>15</tt:FrameRateLimit><tt:EncodingInterval>1"
                    "</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit>"
                    "</tt:RateControl>";
  if (p.encoding == "H264") {
    out +=
        "<tt:H264><tt:GovLength>30</tt:GovLength><tt:H264Profile>Main</tt:H264Profile>"
        "</tt:H264>";
  }
  out +=
      "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>"
      "</tt:Address><tt:Port>0</tt:Port><tt:TTL>0</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
      "</tt:Multicast><tt:SessionTimeout>PT60S</tt:SessionTimeout>"
      "</tt:VideoEncoderConfiguration></" +
      std::string(element) + ">";
  return out;
}

// Gives null both for a request without a ProfileToken and for a token no profile has; Media
// answers both with the same fault. The first profile wins if tokens repeat. The pointer leads
// into c.options.profiles, not to a copy.
const FakeOnvifProfile* FindProfile(const Camera& c, const Element& request) {
  const Element* token = request.Child(onvif_soap::kTrt, "ProfileToken");
  if (!token)
    return nullptr;
  for (const FakeOnvifProfile& p : c.options.profiles) {
    if (p.token == token->Trimmed())
      return &p;
  }
  return nullptr;
}

// response names the element at both ends, so it must be a bare local name. The URI is escaped
// because a query such as ?a=1&b=2 holds an ampersand.
std::string MediaUri(std::string_view response, std::string_view uri) {
  return "<trt:" + std::string(response) + "><trt:MediaUri>" + Tag("tt:Uri", Escape(uri)) +
         "<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false"
         "</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:" +
         std::string(response) + ">";
}

// Expects the namespace and the login to be settled by Answer. An action added here needs a login
// unless its name also goes into kPreAuth; of those below, GetDeviceInformation needs one.
SoapAnswer Device(const Camera& c, const Element& request) {
  const std::string& a = request.name;
  if (a == "GetSystemDateAndTime")
    return Ok(SystemDateAndTime(c), a);
  if (a == "GetCapabilities")
    return GetCapabilities(c, request);
  if (a == "GetServices")
    return GetServices(c, request);
  if (a == "GetHostname") {
    return Ok("<tds:GetHostnameResponse><tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>" +
                  Tag("tt:Name", HostName(c.options)) +
                  "</tds:HostnameInformation></tds:GetHostnameResponse>",
              a);
  }
  if (a == "GetDeviceInformation") {
    return Ok("<tds:GetDeviceInformationResponse><tds:Manufacturer>Orvika test</tds:Manufacturer>" +
                  Tag("tds:Model", Escape(c.options.hardware)) +
                  "<tds:FirmwareVersion>1.0</tds:FirmwareVersion>" +
                  Tag("tds:SerialNumber", Serial(c)) +
                  "<tds:HardwareId>fake-onvif-1</tds:HardwareId>"
                  "</tds:GetDeviceInformationResponse>",
              a);
  }
  return FaultAnswer(onvif_soap::ActionNotSupported(), a);
}

SoapAnswer Media(const Camera& c, const Element& request) {
  const std::string& a = request.name;
  if (a == "GetProfiles") {
    std::string body = "<trt:GetProfilesResponse>";
    for (const FakeOnvifProfile& p : c.options.profiles)
      body += Profile("trt:Profiles", p, c.options.profiles.size());
    return Ok(body + "</trt:GetProfilesResponse>", a);
  }
  // These three share the profile lookup, so a bad token is reported as NoProfile before the
  // actions part ways.
  if (a == "GetProfile" || a == "GetStreamUri" || a == "GetSnapshotUri") {
    const FakeOnvifProfile* p = FindProfile(c, request);
    if (!p)
      return FaultAnswer(onvif_soap::NoProfile(), a);
    if (a == "GetProfile") {
      return Ok("<trt:GetProfileResponse>" + Profile("trt:Profile", *p, c.options.profiles.size()) +
                    "</trt:GetProfileResponse>",
                a);
    }
    if (a == "GetStreamUri")
      return Ok(MediaUri("GetStreamUriResponse", p->stream_uri), a);
    if (p->snapshot_uri.empty())
      return FaultAnswer(onvif_soap::ActionNotSupported("The profile has no snapshot"), a);
    return Ok(MediaUri("GetSnapshotUriResponse", p->snapshot_uri), a);
  }
  return FaultAnswer(onvif_soap::ActionNotSupported(), a);
}

// "onvif://www.onvif.org/name/Front door" keeps letters, digits and
// "-._~"; every other byte is percent-encoded.
std::string PercentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if (std::isalnum(u) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else {
      out += '%';
      // High half first: a space is 0x20, so 2 and 0 are written and Front door becomes
      // Front%20door.
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// A probe's scope matches one of ours when it is ours or a leading run of
// whole path segments of ours (the default rfc3986 rule); the strcmp0 rule
// wants it exact.
bool ScopeMatches(std::string_view wanted, std::string_view ours, bool exact) {
  if (wanted == ours)
    return true;
  if (exact)
    return false;
  while (!wanted.empty() && wanted.back() == '/')
    wanted.remove_suffix(1);
  // The character after the shared part must be a slash, so .../name matches .../name/Front%20door
  // but .../na does not. The length test comes first because it keeps ours[wanted.size()] inside
  // the string.
  return ours.size() > wanted.size() && ours.substr(0, wanted.size()) == wanted &&
         ours[wanted.size()] == '/';
}

// Types and Scopes are both optional: a probe without them, or with empty ones, matches. Whatever
// is listed must match in full, so one foreign type or scope is enough for false.
bool ProbeMatches(const Camera& c, const Element& probe) {
  if (const Element* types = probe.Child(onvif_soap::kWsdd, "Types")) {
    std::istringstream words(types->text);
    std::string word;
    while (words >> word) {
      // Prefixes are the sender's choice, so the word is resolved in the context of the Types
      // element and compared by namespace. A word that cannot be resolved means no match.
      const auto qname = onvif_xml::ResolveQName(*types, word);
      if (!qname)
        return false;
      const bool ours =
          (qname->first == onvif_soap::kDn && qname->second == "NetworkVideoTransmitter") ||
          (qname->first == onvif_soap::kTds && qname->second == "Device");
      if (!ours)
        return false;
    }
  }
  if (const Element* scopes = probe.Child(onvif_soap::kWsdd, "Scopes")) {
    const std::string rule = scopes->Attribute("MatchBy");
    const bool exact = rule == "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0";
    // No MatchBy means the rfc3986 rule; a rule that is neither of the two makes the probe fail,
    // whatever scopes it lists.
    if (!rule.empty() && !exact &&
        rule != "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc3986")
      return false;
    // The camera's scopes are split from the same string AnswerProbe announces, so matching and
    // announcing cannot drift apart.
    std::istringstream ours_text(Scopes(c.options));
    std::vector<std::string> ours;
    for (std::string s; ours_text >> s;)
      ours.push_back(s);
    std::istringstream words(scopes->text);
    for (std::string wanted; words >> wanted;) {
      bool found = false;
      for (const std::string& s : ours)
        found = found || ScopeMatches(wanted, s, exact);
      if (!found)
        return false;
    }
  }
  return true;
}

}  // namespace

// Scopes are separated by white space, so a raw space in name or hardware would cut one scope in
// two; PercentEncode prevents that. It encodes slashes as well, which keeps each value a single
// path segment.
std::string Scopes(const FakeOnvifOptions& o) {
  return "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming "
         "onvif://www.onvif.org/name/" +
         PercentEncode(o.name) + " onvif://www.onvif.org/hardware/" + PercentEncode(o.hardware) +
         " onvif://www.onvif.org/location/";
}

SoapAnswer Answer(const Camera& camera, std::string_view path, std::string_view body,
                  bool http_authorized) {
  // A camera that takes HTTP Digest checks it before it reads any SOAP, so
  // libcurl's first, empty POST (it holds the body back until challenged)
  // gets the challenge.
  const auto challenge = [&](std::string action) {
    // The fault by itself would go out as HTTP 400, but a client sends Digest credentials in
    // response to a 401.
    SoapAnswer a = FaultAnswer(onvif_soap::NotAuthorized(), std::move(action));
    a.status = 401;
    a.refused = true;
    a.challenge = true;
    return a;
  };
  const bool may_challenge = camera.options.http_digest && !http_authorized;
  std::string error;
  const std::optional<Element> doc = onvif_xml::Parse(body, &error, {kMaxRequest});
  // An empty body does not parse, so this is where the first POST described above is challenged.
  // Once authorized, or without HTTP Digest, the same body gets the WellFormed fault.
  if (!doc)
    return may_challenge ? challenge({}) : FaultAnswer(onvif_soap::WellFormed(error));
  if (doc->name == "Envelope" && doc->ns == onvif_soap::kSoap11Env)
    return FaultAnswer(onvif_soap::VersionMismatch());
  // Another root element, no Body and an empty Body all end as a null request. The pointers lead
  // into doc, which has to outlive them.
  const Element* soap_body = doc->ns == onvif_soap::kEnv && doc->name == "Envelope"
                                 ? doc->Child(onvif_soap::kEnv, "Body")
                                 : nullptr;
  const Element* request = soap_body ? soap_body->FirstChild() : nullptr;
  if (!request)
    return FaultAnswer(onvif_soap::WellFormed("no SOAP 1.2 envelope with a request"));

  // Any path other than the device one is served as media, so the caller has to pass one of the
  // two known paths.
  const std::string_view service = path == kDevicePath ? onvif_soap::kTds : onvif_soap::kTrt;
  if (request->ns != service)
    return FaultAnswer(onvif_soap::ActionNotSupported(), request->name);

  // A right HTTP Digest replaces the token only when the camera is set to take it; http_authorized
  // is ignored otherwise. The names are matched without their namespace, which was checked above.
  if (!kPreAuth.contains(request->name) && !(camera.options.http_digest && http_authorized)) {
    const auto verdict = onvif_security::CheckUsernameToken(
        doc->Child(onvif_soap::kEnv, "Header"), camera.options.user, camera.options.password,
        camera.now, kCreatedWindow);
    if (verdict != onvif_security::Verdict::kAccepted) {
      // No token at all: a camera that takes HTTP Digest asks for it.
      if (may_challenge && verdict == onvif_security::Verdict::kMissing)
        return challenge(request->name);
      // A token that is present but refused gets the fault with HTTP 400 even where Digest is on;
      // the challenge is kept for clients that sent no token.
      SoapAnswer refused = FaultAnswer(onvif_soap::NotAuthorized(), request->name);
      refused.refused = true;
      return refused;
    }
  }
  return path == kDevicePath ? Device(camera, *request) : Media(camera, *request);
}

// There are three outcomes: probe false for anything but a Probe in a SOAP 1.2 envelope, probe
// true without a reply when its message id is missing or the camera does not match, and probe true
// with a reply. message_id is the reply's own id; the probe's goes into RelatesTo.
ProbeAnswer AnswerProbe(const Camera& camera, std::string_view datagram, uint64_t instance_id,
                        uint64_t message_number, std::string_view message_id) {
  ProbeAnswer answer;
  const std::optional<Element> doc = onvif_xml::Parse(datagram, nullptr);
  if (!doc || doc->ns != onvif_soap::kEnv || doc->name != "Envelope")
    return answer;
  const Element* header = doc->Child(onvif_soap::kEnv, "Header");
  const Element* body = doc->Child(onvif_soap::kEnv, "Body");
  const Element* probe = body ? body->Child(onvif_soap::kWsdd, "Probe") : nullptr;
  if (!probe)
    return answer;
  answer.probe = true;
  const Element* relates = header ? header->Child(onvif_soap::kWsa, "MessageID") : nullptr;
  // Without a message id the answer could not say what it answers.
  if (!relates || relates->Trimmed().empty() || !ProbeMatches(camera, *probe))
    return answer;
  // header cannot be null here, because relates was found in it.
  const Element* reply_to = header->Child(onvif_soap::kWsa, "ReplyTo");
  const Element* reply_address = reply_to ? reply_to->Child(onvif_soap::kWsa, "Address") : nullptr;
  const std::string to = reply_address && !reply_address->Trimmed().empty()
                             ? reply_address->Trimmed()
                             : std::string(onvif_soap::kAnonymous);
  const std::string head =
      Tag("wsa:MessageID", Escape(message_id)) + Tag("wsa:RelatesTo", Escape(relates->Trimmed())) +
      Tag("wsa:To", Escape(to)) + Tag("wsa:Action", onvif_soap::kProbeMatchesAction) +
      "<wsdd:AppSequence InstanceId=\"" + std::to_string(instance_id) + "\" MessageNumber=\"" +
      std::to_string(message_number) + "\"/>";
  // The type names are text, so the reader resolves dn and tds by the declarations on the
  // envelope. XAddrs holds the device URL alone; the media URL is learned from GetCapabilities or
  // GetServices.
  const std::string match =
      "<wsdd:ProbeMatches><wsdd:ProbeMatch><wsa:EndpointReference>" +
      Tag("wsa:Address", Escape(camera.endpoint)) +
      "</wsa:EndpointReference><wsdd:Types>dn:NetworkVideoTransmitter tds:Device</wsdd:Types>" +
      Tag("wsdd:Scopes", Escape(Scopes(camera.options))) +
      Tag("wsdd:XAddrs", Escape(camera.device_url)) +
      "<wsdd:MetadataVersion>1</wsdd:MetadataVersion></wsdd:ProbeMatch></wsdd:ProbeMatches>";
  answer.reply = onvif_soap::Envelope(head, match);
  return answer;
}

}  // namespace orvika::test::onvif_services
