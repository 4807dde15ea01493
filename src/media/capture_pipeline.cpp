#include "media/capture_pipeline.h"

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/camera_url.h"
#include "core/log.h"
#include "media/rtsp_auth_guard.h"
#include "media/thread_handover.h"

namespace orvika {

namespace {

constexpr log::Channel kLog("rtsp");

// What a device's frames are kept as: the 8-bit 4:2:0 and 4:2:2 layouts the
// encoder compresses from their planes and the renderer samples directly, and
// RGB, which the converter makes of anything else (RGB-like, grey, 4:4:4) at
// no loss.
constexpr const char* kDeviceFormats =
    "video/x-raw, format=(string){ I420, YV12, NV12, NV21, YUY2, UYVY, YVYU, VYUY, Y42B, NV16, "
    "NV61, RGB }";

GstPtr<GstElement> MakeElement(const char* factory) {
  auto element = Sunk(gst_element_factory_make(factory, nullptr));
  if (!element) {
    throw std::runtime_error(std::string("The GStreamer element \"") + factory +
                             "\" is not available on this system.");
  }
  return element;
}

// A frame as the sink delivered it, mapped for reading for as long as anyone
// holds it; the frame's pixels are the buffer's own memory, never copied.
struct MappedSample {
  GstPtr<GstSample> sample;
  GstVideoFrame mapped{};
  VideoFrame frame;

  MappedSample() = default;
  MappedSample(const MappedSample&) = delete;
  MappedSample& operator=(const MappedSample&) = delete;
  ~MappedSample() {
    if (frame.pixels != nullptr || frame.native != nullptr)
      gst_video_frame_unmap(&mapped);
  }
};

// A webcam that offers JPEG frames alone needs a decoder in front of the
// converter; one that offers raw video too is left to negotiate raw.
bool SendsJpegOnly(GstDevice* device) {
  auto caps = Owned(gst_device_get_caps(device));
  if (!caps)
    return false;
  bool jpeg = false;
  for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
    const gchar* name = gst_structure_get_name(gst_caps_get_structure(caps.get(), i));
    if (g_str_equal(name, "video/x-raw"))
      return false;
    if (g_str_equal(name, "image/jpeg"))
      jpeg = true;
  }
  return jpeg;
}

// A device whose output the converter cannot take is still connected, so
// that it fails when it streams ("not negotiated") and stays the chosen,
// black source rather than failing its start.
void LinkEvenIfIncompatible(GstElement* from, GstElement* to) {
  if (gst_element_link(from, to))
    return;
  auto src = Owned(gst_element_get_static_pad(from, "src"));
  auto sink = Owned(gst_element_get_static_pad(to, "sink"));
  // Without those pads the source stays unlinked and its stream fails all the
  // same ("not linked").
  if (src && sink)
    gst_pad_link_full(src.get(), sink.get(), GST_PAD_LINK_CHECK_NOTHING);
}

// pad-added handler: links a new pad carrying video (RTP or raw) to the
// sink pad of next, unless that is linked already; other pads (audio) stay
// unlinked and their data is dropped.
void LinkFirstVideoPad(GstElement*, GstPad* pad, gpointer next) {
  auto sink = Owned(gst_element_get_static_pad(static_cast<GstElement*>(next), "sink"));
  if (!sink || gst_pad_is_linked(sink.get()))
    return;
  auto caps = Owned(gst_pad_get_current_caps(pad));
  if (!caps)
    caps = Owned(gst_pad_query_caps(pad, nullptr));
  if (!caps || gst_caps_is_empty(caps.get()))
    return;
  const GstStructure* structure = gst_caps_get_structure(caps.get(), 0);
  const gchar* name = gst_structure_get_name(structure);
  const gchar* media = gst_structure_get_string(structure, "media");
  const bool video =
      g_str_has_prefix(name, "video/") ||
      (g_str_equal(name, "application/x-rtp") && media != nullptr && g_str_equal(media, "video"));
  if (video)
    gst_pad_link(pad, sink.get());
}

}  // namespace

CapturePipeline::CapturePipeline(GstDevice* device, FrameSlot& slot, uint64_t generation,
                                 std::function<void()> on_frame, std::function<void()> on_unusable)
    : slot_(slot),
      generation_(generation),
      on_frame_(std::move(on_frame)),
      watch_(std::make_shared<PipelineWatch>(std::move(on_unusable))) {
  auto source = Sunk(gst_device_create_element(device, nullptr));
  if (!source)
    throw std::runtime_error("The capture device could not be opened.");
  GstPtr<GstElement> decode;
  if (SendsJpegOnly(device))
    decode = MakeElement("jpegdec");
  // The converter passes YUV the encoder and the renderer read as it is
  // through to the sink, and turns anything else into RGB.
  auto convert = MakeElement("videoconvert");
  BuildSink(kDeviceFormats);

  pipeline_ = Sunk(gst_pipeline_new("capture"));
  std::vector<GstElement*> chain = {source.get(), convert.get(), sink_.get()};
  if (decode)
    chain.insert(chain.begin() + 1, decode.get());
  for (size_t i = 0; i < chain.size(); ++i) {
    gst_bin_add(GST_BIN(pipeline_.get()), chain[i]);
    if (i > 0)
      LinkEvenIfIncompatible(chain[i - 1], chain[i]);
  }
  WatchBus();
}

CapturePipeline::CapturePipeline(const RtspAddress& address, const StreamTrust& trust,
                                 FrameSlot& slot, uint64_t generation,
                                 std::function<void()> on_frame)
    : slot_(slot),
      generation_(generation),
      on_frame_(std::move(on_frame)),
      watch_(std::make_shared<PipelineWatch>(PipelineWatch::Camera{
          MaskPassword(address.location), RtspHostPort(address.location), trust})) {
  const bool tls = ascii::StartsWithNoCase(address.location, "rtsps://");
  // Before the first rtspsrc, which lists its extensions once.
  InstallRtspAuthGuard();
  GstPtr<GstElement> source;
  {
    // The guard the source makes learns which camera it serves.
    RtspGuardScope scope(
        MaskPassword(address.location), tls, [weak = std::weak_ptr<PipelineWatch>(watch_)] {
          if (const std::shared_ptr<PipelineWatch> watch = weak.lock()) {
            watch->SetReason(
                "The camera asked for the password in clear (Basic authentication over plain "
                "rtsp) after offering Digest; it was not sent.");
          }
        });
    source = MakeElement("rtspsrc");
    if (!scope.Taken()) {
      static std::once_flag said;
      std::call_once(said, [] { kLog.Error("RTSP passwords go out without the guard"); });
    }
  }
  auto decode = MakeElement("decodebin");
  // The decoder's own format goes to the sink unconverted.
  BuildSink("video/x-raw");

  // UDP first, TCP when no packet comes (rtspsrc's own fallback); a short
  // jitter buffer that drops what comes too late, as a live view wants.
  g_object_set(source.get(), "location", address.location.c_str(), "latency", 200u,
               "drop-on-latency", TRUE, "timeout", G_GUINT64_CONSTANT(3000000), "tcp-timeout",
               G_GUINT64_CONSTANT(5000000), nullptr);
  if (!address.user.empty()) {
    g_object_set(source.get(), "user-id", address.user.c_str(), "user-pw", address.password.c_str(),
                 nullptr);
  }
  if (tls && !trust.ca_file.empty()) {
    GError* raw = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(trust.ca_file.c_str(), &raw);
    GErrorPtr error(raw);
    if (database == nullptr) {
      throw std::runtime_error("The CA bundle " + trust.ca_file +
                               " cannot be read: " + (error ? error->message : "unknown error"));
    }
    g_object_set(source.get(), "tls-database", database, nullptr);
    g_object_unref(database);
  }
  // The watch notes what the camera sends and what decodes it first.
  watch_->AttachSource(source.get(), tls);
  watch_->AttachDecoder(decode.get());
  // Both elements' pads appear later; the handlers link the first video pad.
  // Their user data are elements of this pipeline, alive as long as it is.
  g_signal_connect(source.get(), "pad-added", G_CALLBACK(LinkFirstVideoPad), decode.get());
  g_signal_connect(decode.get(), "pad-added", G_CALLBACK(LinkFirstVideoPad), sink_.get());

  pipeline_ = Sunk(gst_pipeline_new("rtsp"));
  for (GstElement* element : {source.get(), decode.get(), sink_.get()})
    gst_bin_add(GST_BIN(pipeline_.get()), element);
  WatchBus();
}

void CapturePipeline::BuildSink(const char* formats) {
  sink_ = MakeElement("appsink");
  // Plain video/x-raw is system memory. Frames stay in the format they come
  // in; only what is shown or served gets converted, at the size it is needed
  // there.
  auto caps = Owned(gst_caps_from_string(formats));
  // One frame waits at most; an older one is dropped rather than queued. The
  // sink keeps no last sample of its own, so it pins no device buffer.
  g_object_set(sink_.get(), "caps", caps.get(), "max-buffers", 1u, "drop", TRUE,
               "enable-last-sample", FALSE, "sync", FALSE, nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = &CapturePipeline::OnNewSample;
  // Everything the callback reads is set by now.
  handover::Publish(this);
  gst_app_sink_set_callbacks(GST_APP_SINK(sink_.get()), &callbacks, this, nullptr);
  sink_pad_ = Owned(gst_element_get_static_pad(sink_.get(), "sink"));
}

void CapturePipeline::WatchBus() {
  bus_ = Owned(gst_element_get_bus(pipeline_.get()));
  PipelineWatch::AttachBus(watch_, bus_.get());
}

CapturePipeline::~CapturePipeline() {
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  // The streaming thread and the elements' own threads have stopped, joined
  // by GStreamer: no callback runs any more.
  handover::Retire(this);
  watch_->ElementsStopped();
  // In NULL the pipeline has flushed its bus, so the handler is not running
  // and will not be called again.
  PipelineWatch::DetachBus(bus_.get());
}

// A device is opened as the pipeline leaves NULL, synchronously, so a device
// that cannot be opened fails this call. A live source then answers
// NO_PREROLL, or ASYNC while the sink waits for a first frame: either means
// the pipeline runs.
void CapturePipeline::Play() {
  if (gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // The failing element has posted its reason already.
    const std::string error = Error();
    throw std::runtime_error(error.empty() ? "The capture device could not be started." : error);
  }
}

void CapturePipeline::Stop() {
  GstState current = GST_STATE_NULL;
  gst_element_get_state(pipeline_.get(), &current, nullptr, 0);
  // Still in NULL, even with a start pending or failed, nothing is open:
  // going to READY would try to open the device rather than stop it.
  if (current == GST_STATE_NULL)
    return;
  if (gst_element_set_state(pipeline_.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    throw std::runtime_error("The capture device could not be stopped.");
  }
}

std::optional<FrameSize> CapturePipeline::NegotiatedSize() const {
  auto caps = Owned(gst_pad_get_current_caps(sink_pad_.get()));
  GstVideoInfo info;
  if (!caps || !gst_video_info_from_caps(&info, caps.get()))
    return std::nullopt;
  return FrameSize{GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
}

std::chrono::steady_clock::duration CapturePipeline::SinceLastFrame() const {
  return std::chrono::steady_clock::now().time_since_epoch() -
         std::chrono::steady_clock::duration(last_frame_.load());
}

std::string CapturePipeline::Error() const {
  return watch_->Error();
}

std::string CapturePipeline::Unusable() const {
  return watch_->Unusable();
}

bool CapturePipeline::CertificateChanged() const {
  return watch_->CertificateChanged();
}

GstFlowReturn CapturePipeline::OnNewSample(GstAppSink* sink, gpointer self) {
  auto* pipeline = static_cast<CapturePipeline*>(self);
  const handover::Use use(pipeline);
  auto sample = Owned(gst_app_sink_pull_sample(sink));
  if (!sample)
    return GST_FLOW_OK;
  pipeline->last_frame_ = std::chrono::steady_clock::now().time_since_epoch().count();
  if (SharedVideoFrame frame = pipeline->MapSample(std::move(sample))) {
    // Once per network camera stream: what it sends and what decodes it.
    if (!pipeline->stream_logged_) {
      pipeline->stream_logged_ = true;
      const std::string negotiated = pipeline->watch_->Negotiated(pipeline->frame_info_);
      if (!negotiated.empty())
        kLog.Info(negotiated);
    }
    // A frame of a pipeline that a new start has replaced is dropped.
    if (pipeline->slot_.Store(std::move(frame), pipeline->generation_) && pipeline->on_frame_)
      pipeline->on_frame_();
  }
  return GST_FLOW_OK;
}

SharedVideoFrame CapturePipeline::MapSample(GstPtr<GstSample> sample) {
  GstCaps* caps = gst_sample_get_caps(sample.get());
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  if (caps == nullptr || buffer == nullptr)
    return nullptr;
  if (caps != frame_caps_.get()) {
    if (!gst_video_info_from_caps(&frame_info_, caps)) {
      frame_caps_.reset();
      return nullptr;
    }
    frame_caps_ = Owned(gst_caps_ref(caps));
  }

  auto holder = std::make_shared<MappedSample>();
  if (!gst_video_frame_map(&holder->mapped, &frame_info_, buffer, GST_MAP_READ))
    return nullptr;
  holder->sample = std::move(sample);
  holder->frame.width = GST_VIDEO_FRAME_WIDTH(&holder->mapped);
  holder->frame.height = GST_VIDEO_FRAME_HEIGHT(&holder->mapped);
  holder->frame.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&holder->mapped, 0);
  const auto* plane = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&holder->mapped, 0));
  if (GST_VIDEO_FRAME_FORMAT(&holder->mapped) == GST_VIDEO_FORMAT_RGB)
    holder->frame.pixels = plane;
  else
    holder->frame.native = &holder->mapped;
  // Shares the holder's life while pointing at its frame.
  return SharedVideoFrame(holder, &holder->frame);
}

}  // namespace orvika
