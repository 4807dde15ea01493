/*
 * Writes the probe envelope and turns an answering datagram into cameras. One ID from NewMessageId
 * goes into ProbeMessage and must be given unchanged to ParseProbeMatches, which accepts only an
 * answer that repeats it. The matches it returns are still the raw lists of the reply;
 * CameraOfMatch then picks an address, decodes the names or rejects the match. Nothing is kept
 * between calls, so the caller holds the ID and weeds out repeated devices.
 */
#include "net/onvif/discovery_messages.h"

#include <cstdio>
#include <random>

#include "core/ascii.h"
#include "core/camera_url.h"
#include "net/onvif/username_token.h"
#include "net/onvif/xml_tree.h"

namespace orvika::onvif {
namespace {

// Splits at runs of XML whitespace, so " a\n b " gives "a" and "b"; empty or blank text gives an
// empty list.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos)
      break;
    size_t end = text.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos)
      end = text.size();
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// The value of a scope "onvif://www.onvif.org/<kind>/<value>", decoded.
std::optional<std::string> ScopeValue(std::string_view scope, std::string_view kind) {
  constexpr std::string_view kPrefix = "onvif://www.onvif.org/";
  if (scope.size() <= kPrefix.size() || !ascii::StartsWithNoCase(scope, kPrefix))
    return std::nullopt;
  scope.remove_prefix(kPrefix.size());
  // The size must exceed the kind and its slash, so "name/" with no value fails 5 > 5, and the
  // index of the slash stays in range. The slash test keeps "names/x" from passing as "name".
  if (scope.size() <= kind.size() + 1 || scope.substr(0, kind.size()) != kind ||
      scope[kind.size()] != '/')
    return std::nullopt;
  return PercentDecode(scope.substr(kind.size() + 1));
}

}  // namespace

std::string NewMessageId() {
  std::random_device random;
  std::uniform_int_distribution<int> byte(0, 255);
  unsigned char b[16];
  for (unsigned char& x : b)
    x = static_cast<unsigned char>(byte(random));
  // The high half of this byte is the UUID version, 4: a random 0xab becomes 0x4b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits are the variant, binary 10: 0xff becomes 0xbf, and the byte always lies
  // between 0x80 and 0xbf.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // The text needs 46 bytes: 9 for "urn:uuid:", 36 for the UUID and the terminator.
  char text[64];
  std::snprintf(text, sizeof text,
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  return text;
}

std::string ProbeMessage(std::string_view message_id) {
  // The dn prefix is used by no element, only inside the text of d:Types, which is a qualified
  // name. Its declaration on the envelope must stay, or that name means nothing to the receiver.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">"
         "<s:Header>"
         "<a:Action s:mustUnderstand=\"1\">"
         "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>"
         "<a:MessageID>" +
         XmlEscaped(message_id) +
         "</a:MessageID>"
         "<a:ReplyTo><a:Address>"
         "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
         "</a:Address></a:ReplyTo>"
         "<a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
         "</s:Header>"
         "<s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></s:Body>"
         "</s:Envelope>";
}

std::optional<std::vector<ProbeMatch>> ParseProbeMatches(std::string_view datagram,
                                                         std::string_view message_id,
                                                         std::string* error) {
  auto fail = [error](std::string why) -> std::optional<std::vector<ProbeMatch>> {
    if (error)
      *error = std::move(why);
    return std::nullopt;
  };
  // Bounds the work a single datagram can cause, since any host on the network may send one.
  XmlLimits limits;
  limits.max_bytes = kMaxProbeAnswer;
  limits.max_elements = 2000;
  std::string why;
  const std::optional<XmlElement> root = ParseXml(datagram, limits, &why);
  if (!root)
    return fail(why);
  if (root->name != "Envelope")
    return fail("not a SOAP envelope");
  const XmlElement* header = root->Child("Header");
  const XmlElement* body = root->Child("Body");
  if (!header || !body)
    return fail("no SOAP header or body");
  const XmlElement* relates = header->Child("RelatesTo");
  // Compared as exact text, so an ID sent back without "urn:uuid:" does not count.
  if (!relates || relates->text != message_id)
    return fail("not an answer to this probe");
  const XmlElement* matches = body->Child("ProbeMatches");
  if (!matches)
    return fail("no ProbeMatches");
  // A ProbeMatches without entries gives an empty list, not nullopt. An entry that lacks a part is
  // kept with that field empty, and CameraOfMatch decides whether it is of use.
  std::vector<ProbeMatch> out;
  for (const XmlElement& m : matches->children) {
    if (m.name != "ProbeMatch")
      continue;
    ProbeMatch match;
    if (const XmlElement* epr = m.Child("EndpointReference"))
      match.endpoint = epr->TextOf("Address");
    if (const XmlElement* x = m.Child("XAddrs"))
      match.xaddrs = Words(x->text);
    if (const XmlElement* s = m.Child("Scopes"))
      match.scopes = Words(s->text);
    out.push_back(std::move(match));
  }
  return out;
}

std::optional<FoundCamera> CameraOfMatch(const ProbeMatch& match) {
  FoundCamera camera;
  // The listed order decides. An address with another scheme, no host or embedded credentials is
  // passed over, and the next one gets its chance.
  for (const std::string& x : match.xaddrs) {
    if (ascii::StartsWithNoCase(x, "http://") || ascii::StartsWithNoCase(x, "https://")) {
      const CameraUrl url = ParseCameraUrl(x);
      if (url.host.empty() || url.has_credentials)
        continue;
      camera.device_url = x;
      camera.host = url.host;
      break;
    }
  }
  if (camera.device_url.empty())
    return std::nullopt;
  for (const std::string& scope : match.scopes) {
    // The first scope with a non-empty value wins: "name/Office" followed by "name/Hall" stays
    // "Office".
    if (camera.name.empty())
      camera.name = ScopeValue(scope, "name").value_or("");
    if (camera.model.empty())
      camera.model = ScopeValue(scope, "hardware").value_or("");
  }
  return camera;
}

}  // namespace orvika::onvif
