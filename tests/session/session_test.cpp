// The session on its own: every way the source changes goes through one
// switch, which tells the poller's side, the capture graph, the server and
// the live stream; teardown drops what was still posted.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_camera.h"
#include "fake_video_devices.h"
#include "http_get.h"
#include "media/jpeg_image.h"
#include "session_fixture.h"
#include "stream_client.h"
#include "test_jpeg.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;

std::string UnusedRtspUrl() {
  return "rtsp://127.0.0.1:" + std::to_string(FreePort()) + "/cam";
}

std::string AsText(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

int JpegWidth(const std::string& body) {
  JpegDecoder decoder;
  const DecodeResult decoded =
      decoder.Decode(std::make_shared<const std::vector<uint8_t>>(body.begin(), body.end()));
  return decoded.image ? decoded.image->Width() : -1;
}

bool ImageReady(Session& session) {
  std::lock_guard lock(session.Shown().Picture().FImageLock);
  return session.Shown().Picture().FImageReady;
}

// Each kind of source is shown by its own part and served from it.
TEST_F(SessionTest, EachKindOfSourceIsShownAndServedFromItsPart) {
  FakeCamera camera;
  const std::vector<uint8_t> jpeg = MakeTestJpeg(32, 24);
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg));
  Session& session = Make();
  UseCams({camera.Url("/snap.jpg"), UnusedRtspUrl()});
  ListDevices();
  session.Server().SetDefaultPort(0);
  session.Server().SetBroadcasting(true);
  const uint16_t port = session.Server().LocalPort();

  session.SelectCam(0);
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kNetworkCamera, 0}));
  EXPECT_FALSE(view_.video_shown);
  session.Tick();
  ASSERT_TRUE(PumpUntil([&] { return ImageReady(session) && view_.repaints > 0; }));
  EXPECT_EQ(HttpGet(port, "/image1.jpg").body, AsText(jpeg));

  session.SelectCam(-2);
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kLocalDevice, -2}));
  ASSERT_TRUE(PumpUntil([&] { return Previewing(); }));
  EXPECT_EQ(JpegWidth(HttpGet(port, "/image1.jpg").body), 350);  // the second device

  session.SelectCam(1);
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kRtspCamera, 1}));
  EXPECT_TRUE(session.StreamLive());
  EXPECT_TRUE(view_.video_shown);
  EXPECT_EQ(session.Shown().ServedCam(), -1);

  session.SelectCam(5);
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kNothing, 5}));
  EXPECT_FALSE(session.StreamLive());
  EXPECT_FALSE(view_.video_shown);
  EXPECT_FALSE(session.Capture().HasGraph());
  const auto requests = camera.Stats().requests;
  session.Tick();
  ASSERT_TRUE(PumpUntil([&] { return view_.error.has_value(); }));
  EXPECT_EQ(view_.error->kind, ShownError::Kind::kConnection);
  EXPECT_TRUE(view_.error->url.empty());
  EXPECT_EQ(camera.Stats().requests, requests);
}

// The stream is told of a switch: with its own look made rare, and neither a
// download nor a frame after the switch, it still follows the new source.
TEST_F(SessionTest, TheLiveStreamFollowsASwitchAtOnce) {
  FakeCamera camera;
  const std::vector<uint8_t> jpeg = MakeTestJpeg(32, 24);
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg));
  Session& session = Make(1h);
  UseCams({camera.Url("/snap.jpg")});
  ListDevices();
  session.SelectCam(0);
  session.Tick();
  ASSERT_TRUE(PumpUntil([&] { return ImageReady(session); }));
  session.Server().SetDefaultPort(0);
  session.Server().SetBroadcasting(true);

  session.SelectCam(-1);
  ASSERT_TRUE(PumpUntil([&] { return Previewing(); }));
  StreamClient client(session.Server().LocalPort());
  ASSERT_TRUE(client.ReadHead());
  const std::optional<std::string> frame = client.NextPart();
  ASSERT_TRUE(frame);
  EXPECT_EQ(JpegWidth(*frame), 320);

  session.SelectCam(0);
  bool camera_shown = false;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!camera_shown && std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> part = client.NextPart(1s);
    camera_shown = part && *part == AsText(jpeg);
  }
  EXPECT_TRUE(camera_shown) << "the stream kept the device's pictures";
}

// Editing or deleting takes effect at once for the current camera, and
// leaves a source that still runs as the list names it alone.
TEST_F(SessionTest, ListChangesSwitchOnlyWhatNoLongerMatches) {
  Session& session = Make();
  UseCams({"http://127.0.0.1:9/a", "http://127.0.0.1:9/b"});
  ListDevices();
  session.SelectCam(1);

  session.EditCam(1, UnusedRtspUrl(), "R");
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kRtspCamera, 1}));
  EXPECT_TRUE(session.StreamLive());
  EXPECT_TRUE(view_.video_shown);
  session.EditCam(1, "http://127.0.0.1:9/c", "C");
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kNetworkCamera, 1}));
  EXPECT_FALSE(session.StreamLive());
  EXPECT_FALSE(view_.video_shown);

  // Deleting camera 0 while it is current: the live camera after it takes
  // its place at once.
  session.EditCam(1, UnusedRtspUrl(), "R");
  session.SelectCam(0);
  EXPECT_FALSE(session.StreamLive());
  session.DelCam();
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kRtspCamera, 0}));
  EXPECT_TRUE(session.StreamLive());
  // The last one gone: the first device.
  session.DelCam();
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kLocalDevice, -1}));
  EXPECT_FALSE(session.StreamLive());
  ASSERT_TRUE(PumpUntil([&] { return Previewing(); }));

  // Cameras added and edited while a device runs: it is not reopened.
  const std::string device = DefaultFakeCams()[0].name;
  const int opens = FakeVideoDeviceOpens(device);
  session.AddCam("http://127.0.0.1:9/d", "D");
  session.EditCam(0, "http://127.0.0.1:9/e", "E");
  PumpFor(300ms);
  EXPECT_EQ(FakeVideoDeviceOpens(device), opens);
  EXPECT_TRUE(Previewing());
}

// The finder's Add: the camera goes to the end of the list and is shown at
// once, whatever was shown before, live or by snapshots as its URL says.
TEST_F(SessionTest, AnAddedCameraIsShownAtOnce) {
  FakeCamera camera;
  const std::vector<uint8_t> jpeg = MakeTestJpeg(32, 24);
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(jpeg));
  Session& session = Make();
  UseCams({"http://127.0.0.1:9/a"});
  ListDevices();
  session.SelectCam(-1);
  ASSERT_TRUE(PumpUntil([&] { return Previewing(); }));

  EXPECT_EQ(session.AddCamAndShow(UnusedRtspUrl(), "Office live"), 1);
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kRtspCamera, 1}));
  EXPECT_TRUE(session.StreamLive());
  EXPECT_TRUE(view_.video_shown);
  EXPECT_EQ(session.Cams().CamNames().back(), "Office live");

  EXPECT_EQ(session.AddCamAndShow(camera.Url("/snap.jpg"), "Office snapshot"), 2);
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kNetworkCamera, 2}));
  EXPECT_FALSE(session.StreamLive());
  EXPECT_FALSE(view_.video_shown);
  EXPECT_EQ(session.Cams().CamURLs().back(), camera.Url("/snap.jpg"));
  session.Tick();
  ASSERT_TRUE(PumpUntil([&] { return ImageReady(session); }));
}

struct WaitingDevice {
  const char* name;
  std::vector<FakeCam> devices;
  Source after;
  bool video;
};

void PrintTo(const WaitingDevice& c, std::ostream* os) {
  *os << c.name;
}

FakeCam Locked() {
  FakeCam cam{"Locked"};
  cam.locked = true;
  return cam;
}

class WaitingDeviceTest : public SessionTest,
                          public ::testing::WithParamInterface<WaitingDevice> {};

// A device chosen before the devices are known waits, black, and starts when
// they arrive, or gives way to camera 0 as any device that cannot start.
TEST_P(WaitingDeviceTest, StartsOrFallsBackWhenTheListArrives) {
  RegisterFakeVideoDevices(GetParam().devices);
  Session& session = Make();
  UseCams({"http://127.0.0.1:9/a"});
  session.SelectCam(-1);
  EXPECT_EQ(session.CurrentSource(), (Source{SourceKind::kLocalDevice, -1}));
  EXPECT_TRUE(view_.video_shown);
  EXPECT_FALSE(session.Capture().HasGraph());
  ListDevices();
  EXPECT_EQ(session.CurrentSource(), GetParam().after);
  EXPECT_EQ(view_.video_shown, GetParam().video);
  if (GetParam().video) {
    EXPECT_TRUE(PumpUntil([&] { return Previewing(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, WaitingDeviceTest,
    ::testing::Values(
        WaitingDevice{"Starts", DefaultFakeCams(), {SourceKind::kLocalDevice, -1}, true},
        WaitingDevice{"Missing", {}, {SourceKind::kNetworkCamera, 0}, false},
        WaitingDevice{"CannotOpen", {Locked()}, {SourceKind::kNetworkCamera, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A run's outcome posted before the session went is dropped, not delivered
// to a window that is going too.
TEST_F(SessionTest, WorkPostedBeforeTeardownIsDropped) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Status(404, "Not Found"));
  Session& session = Make();
  UseCams({camera.Url("/snap.jpg")});
  session.SelectCam(0);
  session.Tick();
  const int repaints = view_.repaints;
  // Wait for the outcome without running it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (posted_.Queued() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_GT(posted_.Queued(), 0u);
  session_.reset();
  posted_.RunQueued();
  EXPECT_EQ(view_.repaints, repaints);
  EXPECT_FALSE(view_.error.has_value());
}

}  // namespace
}  // namespace orvika::test
