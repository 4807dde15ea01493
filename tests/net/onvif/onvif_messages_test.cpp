// The finder's reading of outside bytes and what it writes: the XML reader's
// bounds, the UsernameToken digest, discovery answers, SOAP replies, and the
// camera list entries it builds.

#include <gtest/gtest.h>

#include <string>

#include "core/camera_url.h"
#include "net/onvif/camera_choice.h"
#include "net/onvif/discovery_messages.h"
#include "net/onvif/sha1.h"
#include "net/onvif/soap_messages.h"
#include "net/onvif/username_token.h"
#include "net/onvif/xml_tree.h"

namespace orvika::onvif {
namespace {

std::string Hex(const std::array<uint8_t, 20>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

TEST(OnvifDigest, Sha1MatchesKnownDigestsAcrossBlockEdges) {
  // 55, 56 and 64 bytes: the padding fits in one block, spills, fills one.
  const struct {
    std::string input, digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Hex(Sha1(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(OnvifDigest, PasswordDigestIsBase64OfSha1OfNonceCreatedPassword) {
  std::string nonce;
  for (int i = 0; i < 16; ++i)
    nonce += static_cast<char>(i);
  EXPECT_EQ(PasswordDigest(nonce, "2026-12-15T03:04:05Z", "secret"),
            "cAU7uczCppYvLKIX3QH2F/MhEAQ=");
  EXPECT_EQ(Base64("a"), "YQ==");
  EXPECT_EQ(Base64("ab"), "YWI=");
  EXPECT_EQ(Base64("abc"), "YWJj");
}

TEST(OnvifDigest, TokenCreatedCarriesTheCameraOffsetAndAFreshNonce) {
  const auto hour = std::chrono::hours(1);
  const UsernameToken a = MakeUsernameToken("admin", "pw", hour);
  const UsernameToken b = MakeUsernameToken("admin", "pw", hour);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_EQ(a.nonce.size(), 16u);
  const std::string later = UtcTimestamp(std::chrono::system_clock::now() + hour);
  // The same minute as our clock an hour on (a second may tick between).
  EXPECT_EQ(a.created.substr(0, 16), later.substr(0, 16));
  EXPECT_EQ(a.digest, PasswordDigest(a.nonce, a.created, "pw"));
  const std::string header = SecurityHeader(MakeUsernameToken("a<b&", "pw", {}));
  EXPECT_NE(header.find("<wsse:Username>a&lt;b&amp;</wsse:Username>"), std::string::npos);
}

TEST(OnvifXml, RefusesDocumentTypesAndBoundsDepthSizeAndCount) {
  std::string error;
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><l>&b;</l>";
  EXPECT_FALSE(ParseXml(laughs, {}, &error));
  EXPECT_NE(error.find("document type"), std::string::npos) << error;

  XmlLimits small;
  small.max_depth = 4;
  small.max_elements = 10;
  small.max_bytes = 200;
  small.max_text = 8;
  EXPECT_TRUE(ParseXml("<a><b><c><d/></c></b></a>", small));
  EXPECT_FALSE(ParseXml("<a><b><c><d><e/></d></c></b></a>", small, &error));
  EXPECT_FALSE(ParseXml("<a>" + std::string(11, 'x') + "</a>", small));
  std::string many = "<a>";
  for (int i = 0; i < 10; ++i)
    many += "<b/>";
  EXPECT_FALSE(ParseXml(many + "</a>", small));
  EXPECT_FALSE(ParseXml("<a>" + std::string(300, ' ') + "</a>", small));
  EXPECT_FALSE(ParseXml("<a><b></a>"));
  EXPECT_FALSE(ParseXml(""));
}

TEST(OnvifXml, NamesAreLocalWhateverThePrefix) {
  const auto root = ParseXml(
      "<x:Envelope xmlns:x='urn:one' xmlns:y='urn:two'><y:Body y:at='v'> t <y:In>1</y:In>"
      "</y:Body></x:Envelope>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "Envelope");
  const XmlElement* body = root->Child("Body");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->Attribute("at").value_or(""), "v");
  EXPECT_EQ(body->text, "t");
  EXPECT_EQ(root->TextOf("In"), "1");
}

std::string Matches(std::string_view relates_to, std::string_view matches) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
         " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
         " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header>"
         "<a:RelatesTo>" +
         std::string(relates_to) + "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches>" +
         std::string(matches) + "</d:ProbeMatches></s:Body></s:Envelope>";
}

std::string Match(std::string_view endpoint, std::string_view xaddrs, std::string_view scopes) {
  return "<d:ProbeMatch><a:EndpointReference><a:Address>" + std::string(endpoint) +
         "</a:Address></a:EndpointReference><d:Types>dn:NetworkVideoTransmitter</d:Types>"
         "<d:Scopes>" +
         std::string(scopes) + "</d:Scopes><d:XAddrs>" + std::string(xaddrs) +
         "</d:XAddrs></d:ProbeMatch>";
}

TEST(OnvifDiscovery, AnswersCountOnlyWhenTheyRelateToOurProbe) {
  const std::string id = NewMessageId();
  EXPECT_EQ(id.rfind("urn:uuid:", 0), 0u);
  EXPECT_EQ(id.size(), 9u + 36u);
  EXPECT_NE(id, NewMessageId());
  const std::string answer =
      Matches(id, Match("urn:uuid:1", "http://10.0.0.5/onvif/device_service", ""));
  EXPECT_TRUE(ParseProbeMatches(answer, id));
  EXPECT_FALSE(ParseProbeMatches(answer, NewMessageId()));
  // Our own probe, heard back through the multicast loop, is no answer.
  EXPECT_FALSE(ParseProbeMatches(ProbeMessage(id), id));
  EXPECT_FALSE(ParseProbeMatches("junk", id));
  EXPECT_FALSE(ParseProbeMatches(std::string(kMaxProbeAnswer + 1, ' '), id));
}

TEST(OnvifDiscovery, CameraTakesFirstHttpAddressAndDecodedNameAndModel) {
  const std::string id = NewMessageId();
  const auto matches = ParseProbeMatches(
      Matches(
          id,
          Match("urn:uuid:1",
                " https://[fe80::1]/x\n  ftp://10.0.0.5/ http://10.0.0.5:8080/onvif/device_service "
                "http://10.0.0.6/onvif/device_service",
                "onvif://www.onvif.org/type/video_encoder "
                "onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/hardware/IPC-1 "
                "onvif://www.onvif.org/name/Second") +
              Match("urn:uuid:2", "rtsp://10.0.0.7/", "")),
      id);
  ASSERT_TRUE(matches);
  ASSERT_EQ(matches->size(), 2u);
  const auto camera = CameraOfMatch((*matches)[0]);
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->device_url, "https://[fe80::1]/x");
  EXPECT_EQ(camera->host, "fe80::1");
  EXPECT_EQ(camera->name, "Front Door");
  EXPECT_EQ(camera->model, "IPC-1");
  EXPECT_FALSE(CameraOfMatch((*matches)[1])) << "no http address";

  ProbeMatch bare{"urn:uuid:3", {"http://10.0.0.8/onvif/device_service"}, {}};
  const auto unnamed = CameraOfMatch(bare);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "");
  EXPECT_EQ(unnamed->host, "10.0.0.8");
}

std::string Envelope(std::string_view body) {
  return "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body>" +
         std::string(body) + "</env:Body></env:Envelope>";
}

TEST(OnvifSoap, FaultsTellRefusalsFromOtherErrors) {
  const SoapReply refused = ReadSoapReply(
      Envelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode>"
               "<env:Value>ter:NotAuthorized</env:Value></env:Subcode></env:Code>"
               "<env:Reason><env:Text xml:lang=\"en\">Sender not authorized</env:Text></env:Reason>"
               "</env:Fault>"));
  ASSERT_TRUE(refused.fault);
  EXPECT_EQ(refused.fault->code, "Sender");
  EXPECT_TRUE(IsAuthorizationFault(*refused.fault));
  EXPECT_EQ(refused.fault->reason, "Sender not authorized");

  const SoapReply other = ReadSoapReply(Envelope(
      "<env:Fault><env:Code><env:Value>env:Receiver</env:Value><env:Subcode>"
      "<env:Value>ter:ActionNotSupported</env:Value></env:Subcode></env:Code></env:Fault>"));
  ASSERT_TRUE(other.fault);
  EXPECT_FALSE(IsAuthorizationFault(*other.fault));

  const SoapReply html = ReadSoapReply("<html><body>login</body></html>");
  EXPECT_FALSE(html.body);
  EXPECT_FALSE(html.fault);
  EXPECT_FALSE(html.not_soap.empty());
}

TEST(OnvifSoap, ReadsClockMediaAddressProfilesAndUris) {
  const auto clock = ReadSoapReply(Envelope(
      "<tds:GetSystemDateAndTimeResponse xmlns:tds=\"d\" xmlns:tt=\"s\"><tds:SystemDateAndTime>"
      "<tt:UTCDateTime><tt:Time><tt:Hour>3</tt:Hour><tt:Minute>4</tt:Minute>"
      "<tt:Second>5</tt:Second></tt:Time><tt:Date><tt:Year>2026</tt:Year><tt:Month>12</tt:Month>"
      "<tt:Day>15</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
      "</tds:GetSystemDateAndTimeResponse>"));
  ASSERT_TRUE(clock.body);
  const auto when = ReadCameraClock(*clock.body);
  ASSERT_TRUE(when);
  EXPECT_EQ(UtcTimestamp(*when), "2026-12-15T03:04:05Z");
  const auto bad_clock = ReadSoapReply(
      Envelope("<R><UTCDateTime><Time><Hour>25</Hour><Minute>0</Minute><Second>0</Second></Time>"
               "<Date><Year>2026</Year><Month>1</Month><Day>1</Day></Date></UTCDateTime></R>"));
  EXPECT_FALSE(ReadCameraClock(*bad_clock.body));
  // A year past what the clock's nanoseconds hold (2262) is no clock.
  const auto far_clock = ReadSoapReply(
      Envelope("<R><UTCDateTime><Time><Hour>0</Hour><Minute>0</Minute><Second>0</Second></Time>"
               "<Date><Year>9999</Year><Month>1</Month><Day>1</Day></Date></UTCDateTime></R>"));
  EXPECT_FALSE(ReadCameraClock(*far_clock.body));

  const auto caps = ReadSoapReply(
      Envelope("<GetCapabilitiesResponse><Capabilities><Device><XAddr>http://c/onvif/device_service"
               "</XAddr></Device><Media><XAddr>http://c/onvif/media</XAddr></Media></Capabilities>"
               "</GetCapabilitiesResponse>"));
  EXPECT_EQ(ReadMediaAddress(*caps.body).value_or(""), "http://c/onvif/media");

  const auto profiles = ReadSoapReply(Envelope(
      "<trt:GetProfilesResponse xmlns:trt=\"m\" xmlns:tt=\"s\">"
      "<trt:Profiles token=\"main\" fixed=\"true\"><tt:Name>Main</tt:Name>"
      "<tt:VideoEncoderConfiguration token=\"v\"><tt:Name>e</tt:Name><tt:Encoding>H264"
      "</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
      "</tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>"
      "<trt:Profiles token=\"audio\"><tt:Name>Audio only</tt:Name></trt:Profiles>"
      "<trt:Profiles token=\"sub\"><tt:Name>Sub</tt:Name><tt:VideoEncoderConfiguration>"
      "<tt:Encoding>JPEG</tt:Encoding><tt:Resolution><tt:Width>x</tt:Width>"
      "<tt:Height>480</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>"
      "</trt:GetProfilesResponse>"));
  const auto read = ReadProfiles(*profiles.body);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u) << "the profile without video is no offer";
  EXPECT_EQ((*read)[0].token, "main");
  EXPECT_EQ((*read)[0].width, 1920);
  EXPECT_EQ((*read)[0].height, 1080);
  EXPECT_EQ((*read)[0].encoding, "H264");
  EXPECT_EQ((*read)[1].width, 0) << "a width that is no number";

  const auto uri = ReadSoapReply(Envelope(
      "<GetStreamUriResponse><MediaUri><Uri>rtsp://c:554/s?a=1&amp;b=2</Uri>"
      "<InvalidAfterConnect>false</InvalidAfterConnect></MediaUri></GetStreamUriResponse>"));
  EXPECT_EQ(ReadMediaUri(*uri.body).value_or(""), "rtsp://c:554/s?a=1&b=2");
}

TEST(OnvifChoice, LabelsAndListNames) {
  EXPECT_EQ(ProfileLabel(1920, 1080, "H264"), "1920\u00d71080 H.264");
  EXPECT_EQ(ProfileLabel(1280, 720, "H265"), "1280\u00d7720 H.265");
  EXPECT_EQ(ProfileLabel(640, 480, "JPEG"), "640\u00d7480 JPEG");
  EXPECT_EQ(ProfileLabel(0, 480, "MPEG4"), "MPEG4");
  EXPECT_EQ(ListName("Office", "1920\u00d71080 H.264"), "Office \u2014 1920\u00d71080 H.264");
  EXPECT_EQ(ListName("", "640\u00d7480 JPEG"), "640\u00d7480 JPEG");
}

TEST(OnvifChoice, CredentialsInTheUrlReadBackExactlyByTheCameraUrlReader) {
  const struct {
    std::string url, user, password, expected;
  } cases[] = {
      {"rtsp://10.0.0.5:554/Streaming/Channels/101", "admin", "secret",
       "rtsp://admin:secret@10.0.0.5:554/Streaming/Channels/101"},
      {"http://10.0.0.5/snap.jpg?a=b@c", "ad:min", "p@ss/w#rd%41 é", ""},
      {"rtsp://old:pw@10.0.0.5/s", "new", "", "rtsp://new@10.0.0.5/s"},
      {"rtsp://10.0.0.5/s", "", "ignored", "rtsp://10.0.0.5/s"},
  };
  for (const auto& c : cases) {
    const std::string url = UrlWithCredentials(c.url, c.user, c.password);
    if (!c.expected.empty()) {
      EXPECT_EQ(url, c.expected);
    }
    const CameraUrl read = ParseCameraUrl(url);
    EXPECT_EQ(read.user, c.user) << url;
    EXPECT_EQ(read.password, c.user.empty() ? "" : c.password) << url;
    EXPECT_EQ(read.host, "10.0.0.5") << url;
  }
}

}  // namespace
}  // namespace orvika::onvif
