// Probing for cameras with WS-Discovery, in a network namespace of its own
// (in_netns.sh) whose loopback carries multicast: the fake ONVIF camera
// answers on 239.255.255.250:3702 there.

#include <gtest/gtest.h>

#include <optional>

#include "core/camera_url.h"
#include "fake_onvif_camera.h"
#include "finder_reports.h"
#include "net/onvif/camera_finder.h"
#include "net/onvif/discovery_probe.h"

namespace orvika::onvif {
namespace {

using test::FakeOnvifCamera;
using test::FakeOnvifOptions;

TEST(OnvifProbe, TheLoopbackIsProbedWhenTheNamespaceHasNothingElse) {
  const std::vector<in_addr> interfaces = MulticastInterfaces();
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].s_addr, htonl(INADDR_LOOPBACK));
}

TEST(OnvifProbe, FindsTheCameraOnceWithItsNameModelAndAddress) {
  FakeOnvifOptions options;
  options.name = "Front Door";
  options.hardware = "IPC 2";
  FakeOnvifCamera camera(options);
  FinderReports probes;
  CameraFinder finder(probes.Events(), QuickSetup());
  finder.Probe();
  EXPECT_EQ(probes.WaitProbe(), std::nullopt);
  const auto found = probes.Found();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].device_url, camera.DeviceServiceUrl());
  EXPECT_EQ(found[0].name, "Front Door");
  EXPECT_EQ(found[0].model, "IPC 2");
  EXPECT_EQ(found[0].host, "127.0.0.1");
  EXPECT_EQ(camera.Requests("Probe"), 1);
  // Nothing but the probe before a camera is picked.
  EXPECT_EQ(camera.Requests("GetSystemDateAndTime"), 0);
  EXPECT_EQ(camera.Requests("GetCapabilities"), 0);
}

TEST(OnvifProbe, NothingAnsweredWhenNoCameraIsThere) {
  FakeOnvifOptions options;
  options.discoverable = false;
  FakeOnvifCamera camera(options);
  FinderReports probes;
  CameraFinder finder(probes.Events(), QuickSetup());
  finder.Probe();
  const auto done = probes.WaitProbe();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, FinderFailure::kNothingAnswered);
  EXPECT_TRUE(probes.Found().empty());
}

TEST(OnvifProbe, AUnicastProbeOfAnAddressFindsTheCamera) {
  FakeOnvifCamera camera(FakeOnvifOptions{});
  FinderReports probes;
  CameraFinder finder(probes.Events(), QuickSetup());
  finder.ProbeAddress("127.0.0.1");
  EXPECT_EQ(probes.WaitProbe(), std::nullopt);
  const auto found = probes.Found();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].device_url, camera.DeviceServiceUrl());
  EXPECT_EQ(found[0].name, "Office");
}

TEST(OnvifProbe, AnAddressThatDoesNotAnswerProbesIsAskedAtItsDeviceService) {
  FakeOnvifOptions options;
  options.discoverable = false;
  FakeOnvifCamera camera(options);
  const std::string device = camera.DeviceServiceUrl();
  const std::string host_port = ParseCameraUrl(device).host_port;  // 127.0.0.1:<port>
  FinderReports probes;
  CameraFinder finder(probes.Events(), QuickSetup());
  finder.ProbeAddress(host_port);
  EXPECT_EQ(probes.WaitProbe(), std::nullopt);
  const auto found = probes.Found();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].device_url, device);
  EXPECT_EQ(found[0].host, "127.0.0.1");
  EXPECT_EQ(camera.Requests("GetSystemDateAndTime"), 1);

  // Nothing there at all: unreachable.
  finder.ProbeAddress("127.0.0.2:9");
  const auto done = probes.WaitProbe(2);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, FinderFailure::kUnreachable) << done->detail;
}

TEST(OnvifProbe, ASearchAgainReplacesTheProbeInProgress) {
  FakeOnvifCamera camera(FakeOnvifOptions{});
  FinderReports probes;
  CameraFinder finder(probes.Events(), QuickSetup());
  finder.Probe();
  finder.Probe();
  EXPECT_EQ(probes.WaitProbe(), std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(probes.ProbesDone(), 1u);
}

}  // namespace
}  // namespace orvika::onvif
