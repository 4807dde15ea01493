// Network (rtsp://) cameras of the list, shown live in the main window.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/known_cameras.h"
#include "core/lang.h"
#include "fake_rtsp_camera.h"
#include "http_get.h"
#include "media/jpeg_image.h"
#include "stderr_capture.h"
#include "test_tls.h"
#include "ui/video_window.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

using Clock = std::chrono::steady_clock;
// Far above the ~1 s a switch or close may take, far below any hang.
constexpr auto kPromptly = std::chrono::seconds(4);

// StartOn() brings the form up on a chosen camera; Live() and ErrorShownFor() are conditions
// handed to WaitUntil(), because connecting, the first frame and a failure come some time after
// the form has started.
class RtspTest : public MainFormTest {
 protected:
  // Camera 0 is a plain camera nobody answers for; camera 1 is url.
  TMainForm& StartOn(int current, const std::string& url) {
    // Both settings files are written before Start(), so the form comes up with this list and with
    // camera `current` selected.
    WriteFile(".ini", "[Main]\nShowHtml=0\nIntervalInMs=200\nCURRENT_CAM=" +
                          std::to_string(current) + "\n");
    WriteFile(".lst", "[1]\nURL0=http://127.0.0.1:9/a\nTXT0=A\nURL1=" + url + "\nTXT1=R\n");
    TMainForm& form = Start();
    form.show();
    return form;
  }

  // Visibility alone proves nothing: the video window is up, black, before any picture has come.
  // Only a latest frame shows that the stream runs.
  bool Live() const {
    return Probe(*form_).VideoWindow()->isVisible() &&
           Probe(*form_).FilterGraph1()->LatestFrame() != nullptr;
  }

  // The form's own record and the overlay over the video must both exist and name the same URL.
  // The URL is compared as displayed, so one with a password has to be passed in its masked form.
  bool ErrorShownFor(const std::string& url) const {
    const auto& overlay = Probe(*form_).ShownConnectionError();
    const auto& over_video = Probe(*form_).VideoWindow()->ShownOverlay();
    return overlay && overlay->url == QString::fromStdString(url) && over_video &&
           over_video->url == overlay->url;
  }
};

TEST_F(RtspTest, ShownLiveScaledToAndServedAtTheStreamsSize) {
  FakeRtspCamera camera(320, 240);
  TMainForm& form = StartOn(1, camera.Url());
  EXPECT_TRUE(Probe(form).VideoWindow()->isVisible());  // black until the first frame
  ASSERT_TRUE(WaitUntil([&] { return Live(); }, 30000));
  EXPECT_FALSE(Probe(form).ShownConnectionError());

  const uint16_t port = FreePort();
  form.SetDefaultPort(port);
  form.SetBroadcasting(true);
  const HttpAnswer answer = HttpGet(port, "/image1.jpg");
  ASSERT_EQ(answer.status, 200);
  JpegDecoder decoder;
  // The decoder takes shared ownership of a byte vector, so the string body is copied into one.
  const DecodeResult decoded = decoder.Decode(
      std::make_shared<const std::vector<uint8_t>>(answer.body.begin(), answer.body.end()));
  ASSERT_TRUE(decoded.image) << decoded.error;
  EXPECT_EQ(decoded.image->Width(), 320);
  EXPECT_EQ(decoded.image->Height(), 240);

  // Half of the 320x240 stream is 160x120, and the whole form takes exactly that size.
  Probe(form).Scale1_2Execute();
  EXPECT_EQ(form.size(), QSize(160, 120));

  // The plain camera: the live view goes, and its pipeline with it.
  form.GetSession().SelectCam(0);
  // Checked without waiting: the view and its graph must be gone by the time SelectCam() returns.
  EXPECT_FALSE(Probe(form).VideoWindow()->isVisible());
  EXPECT_FALSE(Probe(form).FilterGraph1()->HasGraph());
  // The server stays on across the switch, but must no longer hand out the picture of the camera
  // just left.
  EXPECT_NE(HttpGet(port, "/image1.jpg").body, answer.body);
}

TEST_F(RtspTest, CredentialsFromTheUrlWorkAndAWrongPasswordShowsTheMaskedUrl) {
  FakeRtspCamera camera(160, 120, "viewer", "secret");
  TMainForm& form = StartOn(0, camera.Url("viewer:secret"));
  form.GetSession().SelectCam(1);
  ASSERT_TRUE(WaitUntil([&] { return Live(); }, 30000));

  // Camera 1 is the one being shown and no SelectCam() follows, so the edit itself must drop the
  // working connection and try the new password. The error keeps the user name and replaces the
  // password with ***.
  form.GetSession().EditCam(1, camera.Url("viewer:wrong"), "R");
  const std::string masked = camera.Url("viewer:***");
  ASSERT_TRUE(WaitUntil([&] { return ErrorShownFor(masked); }, 30000));
  EXPECT_EQ(Probe(form).ShownConnectionError()->text, Probe(form).ConnectionErrorText());
  EXPECT_TRUE(Probe(form).VideoWindow()->isVisible());
}

TEST_F(RtspTest, ACameraThatIsNotThereShowsTheErrorAndALaterTickConnects) {
  const int port = UnusedPort();
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/cam";
  TMainForm& form = StartOn(1, url);
  ASSERT_TRUE(WaitUntil([&] { return ErrorShownFor(url); }, 30000));

  // The camera appears on the very port that was refused, and nothing here touches the form: it
  // has to try again by itself.
  FakeRtspCamera camera(160, 120, {}, {}, port);
  ASSERT_TRUE(WaitUntil([&] { return Live(); }, 30000));
  // With pictures again the error goes.
  EXPECT_TRUE(WaitUntil([&] { return !Probe(form).ShownConnectionError(); }, 10000));
  EXPECT_FALSE(Probe(form).VideoWindow()->ShownOverlay());
}

// A camera whose format no installed decoder takes: the connection error
// over the panel, and a log line naming the format.
TEST_F(RtspTest, AFormatNoDecoderTakesShowsTheErrorAndTheLogNamesIt) {
  RtspCameraOptions options;
  options.payload = "x-orvika";
  FakeRtspCamera camera(options);
  // Capturing starts before the form does, so the line is caught however early it is logged.
  StderrCapture log;
  TMainForm& form = StartOn(1, camera.Url());
  ASSERT_TRUE(WaitUntil([&] { return ErrorShownFor(camera.Url()); }, 30000));
  EXPECT_EQ(Probe(form).ShownConnectionError()->text, Probe(form).ConnectionErrorText());
  // The payload is given as x-orvika, while the log names it in capitals.
  EXPECT_FALSE(log.LinesWith("No installed decoder takes the camera's X-ORVIKA").empty())
      << log.Text();
}

// An rtsps camera that shows another key than the one recorded for it is
// refused with the same text as an https camera.
TEST_F(RtspTest, AChangedCertificateShowsItsOwnText) {
  const TlsIdentity tls = SelfSignedIdentity();
  RtspCameraOptions options;
  options.tls_pem = tls.cert_pem + tls.key_pem;
  FakeRtspCamera camera(options);
  const std::filesystem::path known = KnownCameras::DefaultPath();
  ASSERT_FALSE(known.empty());
  std::filesystem::create_directories(known.parent_path());
  {
    // The inner block closes the stream, so the record is on disk before the form starts.
    std::ofstream out(known, std::ios::trunc);
    // The pin comes from a second, newly made identity, so it differs from that of the certificate
    // the camera presents.
    out << "127.0.0.1:" << camera.Port() << " " << SelfSignedIdentity().pin << "\n";
  }
  CopyDeliveredLanguageFile();
  TMainForm& form = StartOn(1, camera.Url());
  const QString text = QString::fromStdString(form.Lang().LangStr("CertificateChanged"));
  // Pins the wording first, so the comparisons below cannot pass on some fallback text.
  ASSERT_EQ(text, "The camera's certificate has changed");
  ASSERT_TRUE(WaitUntil([&] { return ErrorShownFor(camera.Url()); }, 30000));
  EXPECT_EQ(Probe(form).ShownConnectionError()->text, text);
  EXPECT_EQ(Probe(form).VideoWindow()->ShownOverlay()->text, text);
  EXPECT_FALSE(Probe(form).FilterGraph1()->LatestFrame());
  std::filesystem::remove(known);
}

TEST_F(RtspTest, SwitchingAwayFromAndClosingOnAHangingCameraArePrompt) {
  HangingListener hanging;
  const std::string url = "rtsp://u:p@127.0.0.1:" + std::to_string(hanging.Port()) + "/cam";
  TMainForm& form = StartOn(1, url);
  // The condition never holds, so this is simply a pause of 500 ms.
  WaitUntil([] { return false; }, 500);  // connected, waiting for an answer

  auto start = Clock::now();
  form.GetSession().SelectCam(0);
  EXPECT_LT(Clock::now() - start, kPromptly);
  EXPECT_FALSE(Probe(form).VideoWindow()->isVisible());

  form.GetSession().SelectCam(1);
  WaitUntil([] { return false; }, 500);
  // The measured time covers both closing and destroying the form; `form` must not be used after
  // the reset.
  start = Clock::now();
  EXPECT_TRUE(Close());
  form_.reset();
  EXPECT_LT(Clock::now() - start, kPromptly);
}

}  // namespace
}  // namespace orvika::test
