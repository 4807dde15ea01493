// Debian's onvif-util (a real ONVIF client, built on libonvif) against the
// fake ONVIF camera: it must find it, log in and read its stream addresses,
// and be refused with a wrong password. Runs in a network namespace of its
// own (in_netns.sh), where loopback carries the multicast probe.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fake_onvif_camera.h"
#include "fake_rtsp_camera.h"
#include "run_program.h"
#include "two_profiles.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;

// A login and the commands typed in the session that follows.
ProgramRun Session(const std::string& user, const std::string& password,
                   const std::string& commands) {
  return RunProgram({"onvif-util", "-u", user, "-p", password, "127.0.0.1"}, commands, 60s);
}

TEST(OnvifUtil, DiscoversTheCameraWithTheNameAndModelOfItsScopes) {
  FakeOnvifCamera camera(TwoProfiles());
  const ProgramRun run = RunProgram({"onvif-util", "-a"}, "", 60s);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Found 1 cameras"), std::string::npos) << run.output;
  // The host of its XAddrs, then the name (percent-decoded) and model.
  EXPECT_NE(run.output.find("127.0.0.1 "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("(Front door FakeCam)"), std::string::npos) << run.output;
  EXPECT_GE(camera.Requests("Probe"), 1);
}

TEST(OnvifUtil, FindsNoCameraThatDoesNotAnswerProbes) {
  FakeOnvifOptions options = TwoProfiles();
  options.discoverable = false;
  FakeOnvifCamera camera(options);
  const ProgramRun run = RunProgram({"onvif-util", "-a"}, "", 60s);
  EXPECT_NE(run.output.find("Found 0 cameras"), std::string::npos) << run.output;
}

TEST(OnvifUtil, LogsInAndReadsTheStreamAddressOfEachProfile) {
  FakeOnvifCamera camera(TwoProfiles());
  const ProgramRun run = Session("admin", "secret", "get profiles\nget rtsp\nget rtsp 1\nquit\n");
  ASSERT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("successfully connected to host"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Token 0: main"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Token 1: sub"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("rtsp://127.0.0.1:8554/main"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("rtsp://127.0.0.1:8554/sub"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
  // Every call it made with credentials was checked and let through.
  EXPECT_GE(camera.Requests("GetDeviceInformation"), 1);
  EXPECT_GE(camera.Requests("GetStreamUri"), 2);
  EXPECT_EQ(camera.Refused("GetDeviceInformation"), 0);
  EXPECT_EQ(camera.Refused("GetStreamUri"), 0);
}

TEST(OnvifUtil, IsRefusedWithAWrongPasswordOrUser) {
  struct Case {
    const char* user;
    const char* password;
  };
  for (const Case c : {Case{"admin", "wrong"}, Case{"root", "secret"}, Case{"admin", ""}}) {
    SCOPED_TRACE(std::string(c.user) + ":" + c.password);
    FakeOnvifCamera camera(TwoProfiles());
    const ProgramRun run = Session(c.user, c.password, "get rtsp\nquit\n");
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("ter:NotAuthorized"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("rtsp://"), std::string::npos) << run.output;
    EXPECT_GE(camera.Refused("GetDeviceInformation"), 1);
  }
}

// The address onvif-util reads is one a player opens: the fake stands in
// front of the fake RTSP camera, as in the end-to-end runs.
TEST(OnvifUtil, TheStreamAddressItReadsPlaysFromTheFakeRtspCamera) {
  FakeRtspCamera rtsp(320, 240);
  FakeOnvifOptions options = TwoProfiles();
  options.profiles[0].stream_uri = rtsp.Url();
  FakeOnvifCamera camera(options);
  const ProgramRun run = Session("admin", "secret", "get rtsp\nquit\n");
  const size_t at = run.output.find("rtsp://");
  ASSERT_NE(at, std::string::npos) << run.output;
  const std::string uri = run.output.substr(at, run.output.find_first_of(" \r\n", at) - at);
  EXPECT_EQ(uri, rtsp.Url());
  const ProgramRun probe =
      RunProgram({"ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                  "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", uri},
                 "", 60s);
  EXPECT_EQ(probe.exit_code, 0) << probe.output;
  EXPECT_NE(probe.output.find("h264,320,240"), std::string::npos) << probe.output;
}

// libonvif reads the camera's clock first and dates its token by it, so a
// camera an hour off still lets it in: the clock the fake tells is the one
// it checks against.
TEST(OnvifUtil, LogsInToACameraWhoseClockIsAnHourOff) {
  for (const auto offset : {3600s, -3600s}) {
    SCOPED_TRACE(offset.count());
    FakeOnvifOptions options = TwoProfiles();
    options.clock_offset = offset;
    FakeOnvifCamera camera(options);
    const ProgramRun run = Session("admin", "secret", "get rtsp\nquit\n");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("rtsp://127.0.0.1:8554/main"), std::string::npos) << run.output;
    EXPECT_GE(camera.Requests("GetSystemDateAndTime"), 1);
  }
}

}  // namespace
}  // namespace orvika::test
