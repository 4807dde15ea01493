// What a network camera sends: the formats that play are logged with the
// decoder that took them; a format no installed decoder takes fails with a
// reason that names it.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "capture_support.h"
#include "core/log.h"
#include "fake_rtsp_camera.h"
#include "media/capture_graph.h"
#include "media/gst_ptr.h"
#include "stderr_capture.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;

// Writes info lines for one scope.
class InfoLog {
 public:
  InfoLog() : before_(log::Threshold()) { log::SetThreshold(log::Level::kInfo); }
  ~InfoLog() { log::SetThreshold(before_); }

 private:
  log::Level before_;
};

// For one scope no installed decoder takes caps: each that would is lowered
// out of reach of decodebin, as if its plugin were not installed.
class HiddenDecoders {
 public:
  explicit HiddenDecoders(const char* caps_text) {
    GstPtr<GstCaps> caps = Owned(gst_caps_from_string(caps_text));
    GList* decoders =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
    for (GList* item = decoders; item != nullptr; item = item->next) {
      auto* factory = GST_ELEMENT_FACTORY(item->data);
      if (!gst_element_factory_can_sink_any_caps(factory, caps.get()))
        continue;
      auto* feature = GST_PLUGIN_FEATURE(factory);
      hidden_.emplace_back(GST_PLUGIN_FEATURE(gst_object_ref(feature)),
                           gst_plugin_feature_get_rank(feature));
      gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    gst_plugin_feature_list_free(decoders);
  }
  ~HiddenDecoders() {
    for (auto& [feature, rank] : hidden_) {
      gst_plugin_feature_set_rank(feature, rank);
      gst_object_unref(feature);
    }
  }
  size_t Count() const { return hidden_.size(); }

 private:
  std::vector<std::pair<GstPluginFeature*, guint>> hidden_;
};

struct PlayingCase {
  const char* payload;
  // What the log line says the camera negotiated.
  const char* negotiated;
};

void PrintTo(const PlayingCase& c, std::ostream* os) {
  *os << c.payload;
}

class RtspPayloadPlays : public ::testing::TestWithParam<PlayingCase> {};

TEST_P(RtspPayloadPlays, FramesArriveAndTheLogNamesFormatAndDecoder) {
  RtspCameraOptions options;
  options.width = 160;
  options.height = 120;
  options.payload = GetParam().payload;
  FakeRtspCamera camera(options);
  InfoLog info;
  StderrCapture log;
  {
    CaptureGraph graph;
    graph.StartStream(camera.Url());
    ASSERT_TRUE(WaitUntil([&] { return graph.LatestFrame() != nullptr; }, 30s))
        << graph.StreamFault(1h);
    EXPECT_EQ(graph.LatestFrame()->width, 160);
    EXPECT_EQ(graph.StreamFault(10s), "");
  }
  const std::vector<std::string> lines = log.LinesWith(camera.Url() + ": ");
  ASSERT_EQ(lines.size(), 1u) << log.Text();
  EXPECT_NE(lines[0].find(GetParam().negotiated), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" 160x120"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, RtspPayloadPlays,
    ::testing::Values(PlayingCase{"h264", "H264 (RTP payload type 96), decoded by "},
                      PlayingCase{"jpeg", "JPEG (RTP payload type 26), decoded by jpegdec"}),
    [](const auto& info) { return std::string(info.param.payload); });

struct UndecodableCase {
  const char* label;
  const char* payload;
  // Decoders taking these caps are hidden for the case; null: none.
  const char* hide;
  // What the reason names.
  const char* format;
};

void PrintTo(const UndecodableCase& c, std::ostream* os) {
  *os << c.label;
}

class RtspPayloadUndecodable : public ::testing::TestWithParam<UndecodableCase> {};

// Before any frame the stream fails, and its fault (what the window's log
// line carries) names the format; no frame ever comes.
TEST_P(RtspPayloadUndecodable, FailsWithAReasonNamingTheFormat) {
  const UndecodableCase& c = GetParam();
  std::unique_ptr<HiddenDecoders> hidden;
  if (c.hide != nullptr) {
    hidden = std::make_unique<HiddenDecoders>(c.hide);
    ASSERT_GT(hidden->Count(), 0u) << "no decoder to hide for " << c.hide;
  }
  RtspCameraOptions options;
  options.width = 160;
  options.height = 120;
  options.payload = c.payload;
  FakeRtspCamera camera(options);
  CaptureGraph graph;
  graph.StartStream(camera.Url());
  ASSERT_TRUE(WaitUntil([&] { return !graph.StreamFault(1h).empty(); }, 30s));
  const std::string fault = graph.StreamFault(1h);
  EXPECT_NE(fault.find("No installed decoder"), std::string::npos) << fault;
  EXPECT_NE(fault.find(c.format), std::string::npos) << fault;
  EXPECT_EQ(graph.LatestFrame(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, RtspPayloadUndecodable,
    ::testing::Values(
        // No depayloader exists for it.
        UndecodableCase{"UnknownEncoding", "x-orvika", nullptr, "X-ORVIKA (RTP payload type 96)"},
        // Depayloaded and parsed, but its decoder is not installed.
        UndecodableCase{"DecoderNotInstalled", "h264", "video/x-h264", "H264 (video/x-h264)"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orvika::test
