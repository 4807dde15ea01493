// The finder reading a camera: against the fake ONVIF camera on 127.0.0.1
// (its device and media services, its UsernameToken checks and its clock),
// a plain HTTP camera that speaks no ONVIF, a port nobody listens on, and
// lighttpd asking for HTTP Digest.

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "../lighttpd_camera.h"
#include "../scratch_dir.h"
#include "../stalling_resolver.h"
#include "fake_camera.h"
#include "fake_onvif_camera.h"
#include "finder_reports.h"
#include "net/onvif/camera_finder.h"
#include "net/onvif/soap_client.h"
#include "test_tls.h"

namespace orvika::onvif {
namespace {

using test::FakeOnvifCamera;
using test::FakeOnvifOptions;
using test::FakeOnvifProfile;

FakeOnvifOptions TwoProfiles() {
  FakeOnvifOptions options;
  options.discoverable = false;  // probing is tested in its own namespace
  options.profiles = {
      {"main", "Main stream", 1920, 1080, "H264", "rtsp://127.0.0.1:8554/main",
       "http://127.0.0.1:8080/snap/main.jpg"},
      {"sub", "Sub stream", 640, 360, "H265", "rtsp://127.0.0.1:8554/sub", ""},
  };
  return options;
}

FoundCamera At(const std::string& device_url, std::string name = "Office") {
  return FoundCamera{device_url, std::move(name), "FakeCam", "127.0.0.1"};
}

std::variant<CameraReading, FinderError> ReadWith(const FoundCamera& camera, std::string user,
                                                  std::string password) {
  FinderReports reports;
  CameraFinder finder(reports.Events(), QuickSetup());
  finder.Read(camera, std::move(user), std::move(password));
  return reports.WaitRead();
}

std::string Describe(const std::variant<CameraReading, FinderError>& r) {
  if (const auto* e = std::get_if<FinderError>(&r))
    return "failure " + std::to_string(static_cast<int>(e->kind)) + ": " + e->detail;
  return "a reading";
}

TEST(OnvifReading, OffersEveryProfileLiveAndItsSnapshotWithCredentialsInTheUrl) {
  FakeOnvifOptions options = TwoProfiles();
  options.password = "p@ss word";
  FakeOnvifCamera camera(options);
  const auto result = ReadWith(At(camera.DeviceServiceUrl()), "admin", "p@ss word");
  ASSERT_TRUE(std::holds_alternative<CameraReading>(result)) << Describe(result);
  const CameraReading& reading = std::get<CameraReading>(result);
  EXPECT_EQ(reading.name, "Office");
  ASSERT_EQ(reading.choices.size(), 3u);
  EXPECT_TRUE(reading.choices[0].live);
  EXPECT_EQ(reading.choices[0].label, "1920\u00d71080 H.264");
  EXPECT_EQ(reading.choices[0].list_name, "Office \u2014 1920\u00d71080 H.264");
  EXPECT_EQ(reading.choices[0].url, "rtsp://admin:p%40ss%20word@127.0.0.1:8554/main");
  EXPECT_FALSE(reading.choices[1].live);
  EXPECT_EQ(reading.choices[1].label, "1920\u00d71080 H.264");
  EXPECT_EQ(reading.choices[1].url, "http://admin:p%40ss%20word@127.0.0.1:8080/snap/main.jpg");
  EXPECT_TRUE(reading.choices[2].live);
  EXPECT_EQ(reading.choices[2].list_name, "Office \u2014 640\u00d7360 H.265");
  // Every call that needs a login got through: none was refused.
  EXPECT_EQ(camera.Refused("GetProfiles"), 0);
  EXPECT_EQ(camera.Requests("GetStreamUri"), 2);
  EXPECT_EQ(camera.Requests("GetSnapshotUri"), 2);
}

TEST(OnvifReading, WithoutAScopeNameTheCameraIsNamedByItsModel) {
  FakeOnvifCamera camera(TwoProfiles());
  const auto result = ReadWith(At(camera.DeviceServiceUrl(), ""), "admin", "secret");
  ASSERT_TRUE(std::holds_alternative<CameraReading>(result)) << Describe(result);
  const CameraReading& reading = std::get<CameraReading>(result);
  EXPECT_FALSE(reading.name.empty());
  EXPECT_NE(reading.name, "Office");
  EXPECT_EQ(reading.choices[0].list_name, reading.name + " \u2014 1920\u00d71080 H.264");
}

TEST(OnvifReading, AWrongPasswordIsRefusedCredentials) {
  FakeOnvifCamera camera(TwoProfiles());
  const auto result = ReadWith(At(camera.DeviceServiceUrl()), "admin", "wrong");
  ASSERT_TRUE(std::holds_alternative<FinderError>(result));
  EXPECT_EQ(std::get<FinderError>(result).kind, FinderFailure::kCredentialsRefused)
      << Describe(result);
  EXPECT_EQ(camera.Requests("GetProfiles"), camera.Refused("GetProfiles"));
}

TEST(OnvifReading, ACameraClockAnHourOffIsReadWithItsOffset) {
  FakeOnvifOptions options = TwoProfiles();
  options.clock_offset = std::chrono::hours(1);
  FakeOnvifCamera camera(options);
  const auto result = ReadWith(At(camera.DeviceServiceUrl()), "admin", "secret");
  ASSERT_TRUE(std::holds_alternative<CameraReading>(result)) << Describe(result);
  EXPECT_EQ(std::get<CameraReading>(result).choices.size(), 3u);
}

TEST(OnvifReading, ARefusalFromACameraAnHourOffSaysHowFarItsClockIs) {
  FakeOnvifOptions options = TwoProfiles();
  options.clock_offset = -std::chrono::hours(1);
  FakeOnvifCamera camera(options);
  const auto result = ReadWith(At(camera.DeviceServiceUrl()), "admin", "wrong");
  ASSERT_TRUE(std::holds_alternative<FinderError>(result));
  const FinderError& error = std::get<FinderError>(result);
  EXPECT_EQ(error.kind, FinderFailure::kClockOff) << Describe(result);
  EXPECT_NEAR(error.clock_offset.count(), -3600, 2);
}

TEST(OnvifReading, AnHttpCameraWithoutOnvifIsNotOnvif) {
  test::FakeCamera http;
  http.SetReply("/onvif/device_service", test::CameraReply::Html());
  const auto result = ReadWith(At(http.Url("/onvif/device_service")), "admin", "secret");
  ASSERT_TRUE(std::holds_alternative<FinderError>(result));
  EXPECT_EQ(std::get<FinderError>(result).kind, FinderFailure::kNotOnvif) << Describe(result);
  // Nothing but the clock was asked before the credentials could matter.
  EXPECT_EQ(http.Stats().requests, 1u);
}

TEST(OnvifReading, APortNobodyListensOnIsUnreachable) {
  uint16_t port = 0;
  {
    test::FakeCamera closed;
    port = closed.Port();
  }
  const auto result = ReadWith(
      At("http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service"), "admin", "secret");
  ASSERT_TRUE(std::holds_alternative<FinderError>(result));
  EXPECT_EQ(std::get<FinderError>(result).kind, FinderFailure::kUnreachable) << Describe(result);
}

TEST(OnvifReading, ATypedDeviceUrlIsAskedOnlyForItsClock) {
  FakeOnvifCamera camera(TwoProfiles());
  FinderReports reports;
  CameraFinder finder(reports.Events(), QuickSetup());
  std::string url = camera.DeviceServiceUrl();
  url.insert(url.find("://") + 3, "admin:secret@");
  finder.ProbeAddress("  " + url + "\n");
  EXPECT_EQ(reports.WaitProbe(), std::nullopt);
  const auto found = reports.Found();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].device_url, camera.DeviceServiceUrl()) << "the typed credentials dropped";
  EXPECT_EQ(found[0].host, "127.0.0.1");
  EXPECT_EQ(camera.Requests("GetSystemDateAndTime"), 1);
  EXPECT_EQ(camera.Requests("GetCapabilities"), 0);
  EXPECT_EQ(camera.Requests("GetDeviceInformation"), 0);
}

// A host name the system resolver holds: closing the finder does not wait
// for the lookup, and the abandoned lookup reports nothing.
TEST(OnvifReading, ClosingTheFinderDoesNotWaitForAStuckNameLookup) {
  test::StallingResolver resolver;
  FinderReports reports;
  {
    CameraFinder finder(reports.Events(), QuickSetup());
    finder.ProbeAddress("camera.stall.test");
    ASSERT_TRUE(test::StallingResolver::WaitForStalled());
  }
  EXPECT_EQ(test::StallingResolver::Stalled(), 1u) << "the finder waited for the lookup";
  resolver.Release();
  EXPECT_EQ(reports.ProbesDone(), 0u);
  EXPECT_TRUE(reports.Found().empty());
}

TEST(OnvifReading, ATypedUrlOfAnotherServerIsNotOnvif) {
  test::FakeCamera http;
  http.SetReply("/", test::CameraReply::Html());
  FinderReports reports;
  CameraFinder finder(reports.Events(), QuickSetup());
  finder.ProbeAddress(http.Url("/"));
  const auto done = reports.WaitProbe();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, FinderFailure::kNotOnvif) << done->detail;
  EXPECT_TRUE(reports.Found().empty());
}

TEST(OnvifReading, ANewReadReplacesTheOneInProgressWhichReportsNothing) {
  // The first read hangs on a camera that never answers; the second, given
  // meanwhile, is the only one reported. A third, stalled when the finder
  // goes, is cancelled and reports nothing either.
  test::FakeCamera silent;
  silent.SetReply("/onvif/device_service", test::CameraReply::Stall());
  FakeOnvifCamera camera(TwoProfiles());
  FinderReports reports;
  {
    CameraFinder finder(reports.Events(), QuickSetup());
    finder.Read(At(silent.Url("/onvif/device_service")), "admin", "secret");
    ASSERT_TRUE(silent.WaitUntil([](const test::CameraStats& s) { return s.requests >= 1; }));
    finder.Read(At(camera.DeviceServiceUrl()), "admin", "secret");
    const auto result = reports.WaitRead();
    EXPECT_TRUE(std::holds_alternative<CameraReading>(result)) << Describe(result);
    finder.Read(At(silent.Url("/onvif/device_service")), "admin", "secret");
    ASSERT_TRUE(silent.WaitUntil([](const test::CameraStats& s) { return s.requests >= 2; }));
  }
  EXPECT_EQ(reports.ReadsDone(), 1);
}

TEST(OnvifReading, AnHttpsDeviceServiceIsTrustedAsAnyHttpsCamera) {
  // A self-signed camera: its key is recorded on first use in the finder's
  // file, as for a camera in the list.
  const test::TlsIdentity tls = test::SelfSignedIdentity();
  test::FakeCamera https(0, tls);
  const std::string clock =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
      "<GetSystemDateAndTimeResponse><SystemDateAndTime/></GetSystemDateAndTimeResponse>"
      "</s:Body></s:Envelope>";
  test::CameraReply reply;
  reply.headers = {"Content-Type: application/soap+xml; charset=utf-8"};
  reply.body.assign(clock.begin(), clock.end());
  https.SetReply("/onvif/device_service", reply);
  test::ScratchDir dir;
  CameraFinder::Setup setup = QuickSetup();
  setup.known_cameras = dir / "known_cameras";
  FinderReports reports;
  CameraFinder finder(reports.Events(), setup);
  finder.ProbeAddress(https.Url("/onvif/device_service"));
  const auto done = reports.WaitProbe();
  EXPECT_EQ(done, std::nullopt) << (done ? done->detail : "");
  ASSERT_EQ(reports.Found().size(), 1u);
  EXPECT_EQ(test::Slurp(setup.known_cameras),
            "127.0.0.1:" + std::to_string(https.Port()) + " " + tls.pin + "\n");
}

TEST(OnvifSoapClient, AnswersHttpDigestWithThePostBodySentAgain) {
  if (!test::LighttpdCamera::Available())
    GTEST_SKIP() << "lighttpd is not installed";
  const std::string reply =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
      "<GetDeviceInformationResponse><Manufacturer>M</Manufacturer><Model>X</Model>"
      "</GetDeviceInformationResponse></s:Body></s:Envelope>";
  test::LighttpdCamera lighttpd({{"admin", "secret"}}, "device_service",
                                std::vector<uint8_t>(reply.begin(), reply.end()));
  FetchControl control;
  SoapClient soap(SoapTrust{}, control);
  const std::string url = lighttpd.Url("", "/digest/device_service");
  const SoapCredentials good{"admin", "secret", {}};
  const SoapOutcome ok = soap.Call(url, "urn:x", GetDeviceInformationRequest(), &good);
  ASSERT_EQ(ok.kind, SoapOutcome::Kind::kOk) << ok.detail << "\n" << lighttpd.ErrorLog();
  EXPECT_EQ(ReadDeviceInformation(*ok.body)->model, "X");
  const SoapCredentials bad{"admin", "wrong", {}};
  const SoapOutcome refused = soap.Call(url, "urn:x", GetDeviceInformationRequest(), &bad);
  EXPECT_EQ(refused.kind, SoapOutcome::Kind::kRefused) << refused.detail;
  EXPECT_EQ(refused.http_status, 401);
}

}  // namespace
}  // namespace orvika::onvif
