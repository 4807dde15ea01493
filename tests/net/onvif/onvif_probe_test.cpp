// Probing for cameras with WS-Discovery, in a network namespace of its own
// (in_netns.sh) whose loopback carries multicast: the fake ONVIF camera
// answers on 239.255.255.250:3702 there.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/camera_url.h"
#include "fake_onvif_camera.h"
#include "net/onvif/camera_finder.h"
#include "net/onvif/discovery_probe.h"

namespace orvika::onvif {
namespace {

using test::FakeOnvifCamera;
using test::FakeOnvifOptions;

class Probes {
 public:
  CameraFinder::Events Events() {
    CameraFinder::Events events;
    events.found = [this](const FoundCamera& c) {
      std::lock_guard lock(mutex_);
      found_.push_back(c);
    };
    events.probe_done = [this](std::optional<FinderError> e) {
      std::lock_guard lock(mutex_);
      done_.push_back(std::move(e));
      changed_.notify_all();
    };
    return events;
  }
  // The n-th probe_done (from 1).
  std::optional<FinderError> WaitDone(size_t n = 1) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done_.size() >= n; }));
    return done_.size() >= n ? done_[n - 1]
                             : FinderError{FinderFailure::kUnreachable, {}, "not reported"};
  }
  std::vector<FoundCamera> Found() {
    std::lock_guard lock(mutex_);
    return found_;
  }
  size_t DoneCount() {
    std::lock_guard lock(mutex_);
    return done_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FoundCamera> found_;
  std::vector<std::optional<FinderError>> done_;
};

CameraFinder::Setup Quick() {
  CameraFinder::Setup setup;
  setup.probe_wait = std::chrono::milliseconds(1500);
  setup.known_cameras.clear();
  return setup;
}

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
  Probes probes;
  CameraFinder finder(probes.Events(), Quick());
  finder.Probe();
  EXPECT_EQ(probes.WaitDone(), std::nullopt);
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
  Probes probes;
  CameraFinder finder(probes.Events(), Quick());
  finder.Probe();
  const auto done = probes.WaitDone();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, FinderFailure::kNothingAnswered);
  EXPECT_TRUE(probes.Found().empty());
}

TEST(OnvifProbe, AUnicastProbeOfAnAddressFindsTheCamera) {
  FakeOnvifCamera camera(FakeOnvifOptions{});
  Probes probes;
  CameraFinder finder(probes.Events(), Quick());
  finder.ProbeAddress("127.0.0.1");
  EXPECT_EQ(probes.WaitDone(), std::nullopt);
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
  Probes probes;
  CameraFinder finder(probes.Events(), Quick());
  finder.ProbeAddress(host_port);
  EXPECT_EQ(probes.WaitDone(), std::nullopt);
  const auto found = probes.Found();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].device_url, device);
  EXPECT_EQ(found[0].host, "127.0.0.1");
  EXPECT_EQ(camera.Requests("GetSystemDateAndTime"), 1);

  // Nothing there at all: unreachable.
  finder.ProbeAddress("127.0.0.2:9");
  const auto done = probes.WaitDone(2);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, FinderFailure::kUnreachable) << done->detail;
}

TEST(OnvifProbe, ASearchAgainReplacesTheProbeInProgress) {
  FakeOnvifCamera camera(FakeOnvifOptions{});
  Probes probes;
  CameraFinder finder(probes.Events(), Quick());
  finder.Probe();
  finder.Probe();
  EXPECT_EQ(probes.WaitDone(), std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  EXPECT_EQ(probes.DoneCount(), 1u);
}

}  // namespace
}  // namespace orvika::onvif
