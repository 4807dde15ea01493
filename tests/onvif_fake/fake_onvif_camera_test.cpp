// The fake ONVIF camera's own checks, where onvif-util does not reach: the
// created-time window of its UsernameToken check, tokens onvif-util never
// sends, the probe's MessageID echoed, probes for other types left
// unanswered, the snapshot address, and its bounds. Runs in a network
// namespace of its own (in_netns.sh).

#include "fake_onvif_camera.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "soap_exchange.h"
#include "two_profiles.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(
      reinterpret_cast<unsigned char*>(out.data()),
      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()))));
  return out;
}

std::string Utc(Clock::time_point when) {
  const time_t t = Clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

constexpr const char* kDigestType =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr const char* kTextType =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordText";

// A UsernameToken as a client writes one: digest = Base64(SHA1(nonce +
// created + password)).
std::string Token(const std::string& user, const std::string& password, Clock::time_point created,
                  const char* type = kDigestType) {
  const std::string nonce = "0123456789abcdef";
  const std::string created_text = Utc(created);
  std::string secret = password;
  if (std::string_view(type) == kDigestType) {
    const std::string input = nonce + created_text + password;
    unsigned char sha[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), sha);
    secret = Base64(std::string(reinterpret_cast<const char*>(sha), sizeof sha));
  }
  return "<Security xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\" s:mustUnderstand=\"1\"><UsernameToken>"
         "<Username>" +
         user + "</Username><Password Type=\"" + type + "\">" + secret +
         "</Password><Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-soap-message-security-1.0#Base64Binary\">" +
         Base64(nonce) +
         "</Nonce><Created xmlns=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-utility-1.0.xsd\">" +
         created_text + "</Created></UsernameToken></Security>";
}

// A request with other prefixes than the fake's own, as clients choose theirs.
std::string Request(const std::string& header, const std::string& body) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:d=\"http://www.onvif.org/ver10/device/wsdl\" "
         "xmlns:m=\"http://www.onvif.org/ver10/media/wsdl\"><s:Header>" +
         header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(FakeOnvifCamera, RefusesATokenCreatedOutsideFiveSecondsOfItsOwnClock) {
  FakeOnvifOptions options = TwoProfiles();
  options.clock_offset = 1h;  // the camera's clock is an hour ahead of ours
  FakeOnvifCamera camera(options);
  const Clock::time_point camera_now = Clock::now() + 1h;
  struct Case {
    const char* what;
    Clock::time_point created;
    bool accepted;
  };
  const Case cases[] = {
      {"its clock", camera_now, true},
      {"4 s behind it", camera_now - 4s, true},
      {"4 s ahead of it", camera_now + 4s, true},
      {"7 s behind it", camera_now - 7s, false},
      {"7 s ahead of it", camera_now + 7s, false},
      {"our clock, an hour behind it", Clock::now(), false},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpAnswer a =
        PostSoap(camera.DeviceServiceUrl(),
                 Request(Token("admin", "secret", c.created), "<d:GetDeviceInformation/>"));
    if (c.accepted) {
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_TRUE(Contains(a.body, "<tds:Model>FakeCam</tds:Model>")) << a.body;
    } else {
      ++refused;
      // A SOAP 1.2 sender fault, subcode ter:NotAuthorized, over HTTP 400.
      EXPECT_EQ(a.status, 400) << a.body;
      EXPECT_TRUE(Contains(a.body,
                           "<env:Value>env:Sender</env:Value><env:Subcode><env:Value>"
                           "ter:NotAuthorized</env:Value>"))
          << a.body;
      EXPECT_TRUE(Contains(a.body, "xmlns:ter=\"http://www.onvif.org/ver10/error\"")) << a.body;
    }
  }
  EXPECT_EQ(camera.Requests("GetDeviceInformation"), 6);
  EXPECT_EQ(camera.Refused("GetDeviceInformation"), refused);
}

TEST(FakeOnvifCamera, RefusesEveryTokenButARightDigest) {
  FakeOnvifCamera camera(TwoProfiles());
  const Clock::time_point now = Clock::now();
  struct Case {
    const char* what;
    std::string header;
    bool accepted;
  };
  const Case cases[] = {
      {"the right digest", Token("admin", "secret", now), true},
      {"no token", "", false},
      {"a wrong password", Token("admin", "Secret", now), false},
      {"another user", Token("guest", "secret", now), false},
      {"the password in the clear", Token("admin", "secret", now, kTextType), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpAnswer a =
        PostSoap(camera.MediaServiceUrl(),
                 Request(c.header,
                         "<m:GetStreamUri><m:StreamSetup><Stream xmlns=\"http://www.onvif.org/"
                         "ver10/schema\">RTP-Unicast</Stream></m:StreamSetup><m:ProfileToken>"
                         "main</m:ProfileToken></m:GetStreamUri>"));
    EXPECT_EQ(a.status, c.accepted ? 200 : 400) << a.body;
    EXPECT_EQ(Contains(a.body, "<tt:Uri>rtsp://127.0.0.1:8554/main</tt:Uri>"), c.accepted)
        << a.body;
  }
}

TEST(FakeOnvifCamera, TellsItsClockAndServicesWithoutCredentials) {
  FakeOnvifOptions options = TwoProfiles();
  options.clock_offset = -2h;
  FakeOnvifCamera camera(options);
  const HttpAnswer time =
      PostSoap(camera.DeviceServiceUrl(), Request("", "<d:GetSystemDateAndTime/>"));
  ASSERT_EQ(time.status, 200) << time.body;
  int hour = -1;
  const size_t at = time.body.find("<tt:UTCDateTime><tt:Time><tt:Hour>");
  ASSERT_NE(at, std::string::npos) << time.body;
  hour = std::atoi(time.body.c_str() + at + std::strlen("<tt:UTCDateTime><tt:Time><tt:Hour>"));
  const time_t t = Clock::to_time_t(Clock::now() - 2h);
  std::tm tm{};
  gmtime_r(&t, &tm);
  EXPECT_EQ(hour, tm.tm_hour);  // a test that straddles the hour fails here once in a while

  const HttpAnswer services = PostSoap(
      camera.DeviceServiceUrl(),
      Request("",
              "<d:GetServices><d:IncludeCapability>true</d:IncludeCapability></d:GetServices>"));
  ASSERT_EQ(services.status, 200) << services.body;
  EXPECT_TRUE(Contains(services.body, "<tds:XAddr>" + camera.MediaServiceUrl() + "</tds:XAddr>"))
      << services.body;
  EXPECT_TRUE(Contains(services.body, "SnapshotUri=\"true\"")) << services.body;
}

TEST(FakeOnvifCamera, GivesASnapshotAddressOnlyForAProfileThatHasOne) {
  FakeOnvifCamera camera(TwoProfiles());
  const auto snapshot = [&](const std::string& token) {
    return PostSoap(camera.MediaServiceUrl(), Request(Token("admin", "secret", Clock::now()),
                                                      "<m:GetSnapshotUri><m:ProfileToken>" + token +
                                                          "</m:ProfileToken></m:GetSnapshotUri>"));
  };
  const HttpAnswer main = snapshot("main");
  EXPECT_EQ(main.status, 200) << main.body;
  EXPECT_TRUE(Contains(main.body, "<tt:Uri>http://127.0.0.1:8080/snapshot.jpg</tt:Uri>"))
      << main.body;
  const HttpAnswer sub = snapshot("sub");
  EXPECT_EQ(sub.status, 500) << sub.body;
  EXPECT_TRUE(Contains(sub.body, "ter:ActionNotSupported")) << sub.body;
  const HttpAnswer none = snapshot("nothing");
  EXPECT_EQ(none.status, 400) << none.body;
  EXPECT_TRUE(Contains(none.body, "ter:NoProfile")) << none.body;
}

TEST(FakeOnvifCamera, RefusesARequestOverItsBoundAndServesTheNext) {
  FakeOnvifCamera camera(TwoProfiles());
  const HttpAnswer big =
      PostSoap(camera.DeviceServiceUrl(),
               Request("", "<d:GetSystemDateAndTime/>" + std::string(200 * 1024, ' ')));
  EXPECT_EQ(big.status, 413);
  const HttpAnswer bad = PostSoap(camera.DeviceServiceUrl(), "<s:Envelope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(Contains(bad.body, "ter:WellFormed")) << bad.body;
  const HttpAnswer next =
      PostSoap(camera.DeviceServiceUrl(), Request("", "<d:GetSystemDateAndTime/>"));
  EXPECT_EQ(next.status, 200);
}

// libcurl asks before it sends a large body; a camera that said nothing
// would cost every such request a second of waiting.
TEST(FakeOnvifCamera, AnswersAnExpectedContinueBeforeTheBody) {
  FakeOnvifCamera camera(TwoProfiles());
  const ContinuedAnswer a = PostSoapAfterContinue(camera.DeviceServiceUrl(),
                                                  Request("", "<d:GetSystemDateAndTime/>"), 5s);
  EXPECT_EQ(a.interim, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(a.answer.status, 200) << a.answer.body;
  EXPECT_TRUE(Contains(a.answer.body, "<tds:GetSystemDateAndTimeResponse>")) << a.answer.body;
}

struct CurlAnswer {
  long status = 0;
  std::string head, body;
};

size_t Collect(char* data, size_t size, size_t count, void* to) {
  static_cast<std::string*>(to)->append(data, size * count);
  return size * count;
}

// A POST through libcurl, which answers a 401 with HTTP Digest itself
// when given a user.
CurlAnswer CurlPost(const std::string& url, const std::string& body, const char* user,
                    const char* password) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8"),
      curl_slist_free_all);
  CurlAnswer a;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &a.head);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 10L);
  if (user) {
    curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, user);
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password);
  }
  EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &a.status);
  return a;
}

// A camera that takes HTTP Digest challenges a request without a token;
// libcurl answers the challenge and gets in with the right password only.
// A token still gets in without HTTP Digest.
TEST(FakeOnvifCamera, TakesHttpDigestInPlaceOfATokenWhenAskedTo) {
  FakeOnvifOptions options = TwoProfiles();
  options.http_digest = true;
  FakeOnvifCamera camera(options);
  const std::string request = Request("", "<d:GetDeviceInformation/>");

  const CurlAnswer right = CurlPost(camera.DeviceServiceUrl(), request, "admin", "secret");
  EXPECT_EQ(right.status, 200) << right.head << right.body;
  EXPECT_TRUE(Contains(right.body, "<tds:Model>FakeCam</tds:Model>")) << right.body;
  EXPECT_TRUE(Contains(right.head, "WWW-Authenticate: Digest realm=\"ONVIF\"")) << right.head;

  const CurlAnswer wrong = CurlPost(camera.DeviceServiceUrl(), request, "admin", "Secret");
  EXPECT_EQ(wrong.status, 401) << wrong.body;
  EXPECT_TRUE(Contains(wrong.body, "ter:NotAuthorized")) << wrong.body;

  const CurlAnswer none = CurlPost(camera.DeviceServiceUrl(), request, nullptr, nullptr);
  EXPECT_EQ(none.status, 401) << none.body;

  const CurlAnswer token =
      CurlPost(camera.DeviceServiceUrl(),
               Request(Token("admin", "secret", Clock::now()), "<d:GetDeviceInformation/>"),
               nullptr, nullptr);
  EXPECT_EQ(token.status, 200) << token.body;
  // A wrong token is refused as ever, not challenged.
  const CurlAnswer wrong_token =
      CurlPost(camera.DeviceServiceUrl(),
               Request(Token("admin", "Secret", Clock::now()), "<d:GetDeviceInformation/>"),
               nullptr, nullptr);
  EXPECT_EQ(wrong_token.status, 400) << wrong_token.body;
}

std::string ProbeText(const std::string& message_id, const std::string& types) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope "
         "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:n=\"http://www.onvif.org/ver10/network/wsdl\" "
         "xmlns:v=\"http://www.onvif.org/ver10/device/wsdl\"><e:Header><w:MessageID>" +
         message_id +
         "</w:MessageID><w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
         "<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action></e:Header>"
         "<e:Body><d:Probe>" +
         types + "</d:Probe></e:Body></e:Envelope>";
}

TEST(FakeOnvifDiscovery, EchoesTheProbesMessageIdAndAnswersOnlyItsOwnTypes) {
  FakeOnvifCamera camera(TwoProfiles());
  struct Case {
    const char* what;
    std::string types;
    bool answered;
  };
  const Case cases[] = {
      {"a video transmitter", "<d:Types>n:NetworkVideoTransmitter</d:Types>", true},
      {"no types", "", true},
      {"a device", "<d:Types>v:Device</d:Types>", true},
      {"both", "<d:Types> v:Device n:NetworkVideoTransmitter </d:Types>", true},
      {"a printer", "<d:Types>n:Printer</d:Types>", false},
      {"a video transmitter of another namespace",
       "<d:Types xmlns:n=\"urn:other\">n:NetworkVideoTransmitter</d:Types>", false},
      {"a prefix never declared", "<d:Types>x:NetworkVideoTransmitter</d:Types>", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "urn:uuid:00000000-0000-4000-8000-00000000000" + std::to_string(n++);
    const std::vector<std::string> answers = Probe(ProbeText(id, c.types), 700ms);
    ASSERT_EQ(answers.size(), c.answered ? 1u : 0u);
    if (!c.answered)
      continue;
    const std::string& a = answers.front();
    EXPECT_TRUE(Contains(a, "<wsa:RelatesTo>" + id + "</wsa:RelatesTo>")) << a;
    EXPECT_TRUE(Contains(a, "<wsdd:XAddrs>" + camera.DeviceServiceUrl() + "</wsdd:XAddrs>")) << a;
    EXPECT_TRUE(Contains(a, "<wsa:Address>" + camera.EndpointReference() + "</wsa:Address>")) << a;
    EXPECT_TRUE(Contains(a, "onvif://www.onvif.org/name/Front%20door ")) << a;
    EXPECT_TRUE(Contains(a, "onvif://www.onvif.org/hardware/FakeCam ")) << a;
  }
  EXPECT_EQ(camera.Requests("Probe"), n);
}

TEST(FakeOnvifDiscovery, AnswersNoProbeWithoutAMessageIdAndNoOtherMessage) {
  FakeOnvifCamera camera(TwoProfiles());
  EXPECT_TRUE(Probe(ProbeText("", ""), 500ms).empty());
  EXPECT_TRUE(Probe("not XML at all", 300ms).empty());
  EXPECT_TRUE(Probe("<!DOCTYPE x [<!ENTITY a \"aaaa\">]><x>&a;</x>", 300ms).empty());
  // Still there for a proper one.
  EXPECT_EQ(Probe(ProbeText("urn:uuid:1", ""), 700ms).size(), 1u);
}

TEST(FakeOnvifDiscovery, EveryCameraOnTheNetworkAnswers) {
  FakeOnvifOptions second = TwoProfiles();
  second.name = "Garden";
  FakeOnvifCamera a(TwoProfiles());
  FakeOnvifCamera b(second);
  FakeOnvifOptions hidden = TwoProfiles();
  hidden.discoverable = false;
  FakeOnvifCamera c(hidden);
  const std::vector<std::string> answers = Probe(ProbeText("urn:uuid:2", ""), 700ms);
  ASSERT_EQ(answers.size(), 2u);
  const bool garden_first = Contains(answers[0], "/name/Garden ");
  EXPECT_TRUE(Contains(answers[garden_first ? 1 : 0], a.DeviceServiceUrl()));
  EXPECT_TRUE(Contains(answers[garden_first ? 0 : 1], b.DeviceServiceUrl()));
  EXPECT_EQ(c.Requests("Probe"), 0);
}

}  // namespace
}  // namespace orvika::test
