/*
 * Gathers what GStreamer reports about one capture pipeline and turns it into short texts for the
 * log and the user. The static callbacks run on GStreamer's threads, enter a handover::Use on
 * their user data and forward to a member, which stores its findings under lock_. The getters copy
 * them out under the same lock. The bus handler owns a shared_ptr to the watch, while the source
 * and decoder signals carry the bare pointer, so ElementsStopped has to come after the pipeline
 * reaches NULL and before the watch is destroyed.
 */
#include "media/pipeline_watch.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "core/log.h"
#include "media/gst_ptr.h"
#include "media/thread_handover.h"

namespace orvika {
namespace {

constexpr log::Channel kLog("rtsp");

std::string ErrorText(const GError* error) {
  // A null error or message still yields text, because an empty error_ reads as healthy.
  return error && error->message ? error->message : "Capture device error";
}

// v4l2src says so when another program streams from the device.
bool IsBusy(const GError* error) {
  // Error codes are numbered separately in each domain, so the code means busy only once the
  // domain matches.
  return error != nullptr && error->domain == GST_RESOURCE_ERROR &&
         error->code == GST_RESOURCE_ERROR_BUSY;
}

// The result points into caps and is valid only while they live. Null, empty and ANY caps give
// null.
const GstStructure* FirstStructure(GstCaps* caps) {
  return caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
}

bool IsRtp(const GstStructure* structure) {
  return structure != nullptr && gst_structure_has_name(structure, "application/x-rtp");
}

// GStreamer calls it once the handler is replaced and no call is in flight.
void DropWatch(gpointer data) {
  handover::Retire(data);
  delete static_cast<std::shared_ptr<PipelineWatch>*>(data);
}

}  // namespace

// camera_ stays empty here, which is how the other methods recognise a local device: Note tests
// host_port and Negotiated tests url.
PipelineWatch::PipelineWatch(std::function<void()> on_unusable)
    : on_unusable_(std::move(on_unusable)) {}

PipelineWatch::PipelineWatch(Camera camera) : camera_(std::move(camera)) {}

void PipelineWatch::AttachBus(const std::shared_ptr<PipelineWatch>& watch, GstBus* bus) {
  // The handler owns a reference to the watch; GStreamer drops it when the
  // handler is replaced and no call is in flight any more.
  auto* held = new std::shared_ptr<PipelineWatch>(watch);
  // Published before the handler is set, since another thread may post a message as soon as it is.
  handover::Publish(held);
  gst_bus_set_sync_handler(bus, &PipelineWatch::OnBusMessage, held, &DropWatch);
}

void PipelineWatch::DetachBus(GstBus* bus) {
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
}

void PipelineWatch::AttachSource(GstElement* source, bool tls) {
  // The signals below get this without a reference. AttachDecoder publishes the same address, and
  // the single Retire in ElementsStopped answers both.
  handover::Publish(this);
  // Asked only when the CA store does not vouch for the camera.
  if (tls)
    g_signal_connect(source, "accept-certificate", G_CALLBACK(&PipelineWatch::OnCertificate), this);
  g_signal_connect(source, "pad-added", G_CALLBACK(&PipelineWatch::OnSourcePad), this);
}

void PipelineWatch::AttachDecoder(GstElement* decode) {
  handover::Publish(this);
  // The deep signal also reports elements inside nested bins, where a plain element-added on
  // decode would miss them.
  g_signal_connect(decode, "deep-element-added", G_CALLBACK(&PipelineWatch::OnDecodeElement), this);
  g_signal_connect(decode, "unknown-type", G_CALLBACK(&PipelineWatch::OnNoDecoder), this);
}

void PipelineWatch::ElementsStopped() const {
  handover::Retire(this);
}

GstBusSyncReply PipelineWatch::OnBusMessage(GstBus*, GstMessage* message, gpointer watch) {
  const handover::Use use(watch);
  (*static_cast<std::shared_ptr<PipelineWatch>*>(watch))->Note(message);
  return GST_BUS_DROP;
}

void PipelineWatch::OnSourcePad(GstElement*, GstPad* pad, gpointer watch) {
  const handover::Use use(watch);
  // A pad that has not negotiated yet has no current caps, so the query for what it could carry
  // stands in.
  auto caps = Owned(gst_pad_get_current_caps(pad));
  if (!caps)
    caps = Owned(gst_pad_query_caps(pad, nullptr));
  static_cast<PipelineWatch*>(watch)->NoteStream(caps.get());
}

void PipelineWatch::OnDecodeElement(GstBin*, GstBin*, GstElement* element, gpointer watch) {
  const handover::Use use(watch);
  static_cast<PipelineWatch*>(watch)->NoteElement(element);
}

void PipelineWatch::OnNoDecoder(GstElement*, GstPad*, GstCaps* caps, gpointer watch) {
  const handover::Use use(watch);
  static_cast<PipelineWatch*>(watch)->NoDecoder(caps);
}

gboolean PipelineWatch::OnCertificate(GstElement*, GTlsConnection*, GTlsCertificate* certificate,
                                      GTlsCertificateFlags, gpointer watch) {
  const handover::Use use(watch);
  // TRUE lets the TLS handshake go on. The verification flags are not passed along: the signal
  // itself means the usual check failed, and the key alone decides.
  return static_cast<PipelineWatch*>(watch)->AcceptCertificate(certificate) ? TRUE : FALSE;
}

void PipelineWatch::Note(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* raw = nullptr;
      gst_message_parse_error(message, &raw, nullptr);
      const GErrorPtr parsed(raw);
      std::string text = ErrorText(parsed.get());
      std::lock_guard<std::mutex> guard(lock_);
      // Only a local device can be busy in this sense. unusable_ is filled before the callback
      // runs, so a second busy error finds it set and does not call again. The text is copied here
      // because error_ may take it by move below.
      if (camera_.host_port.empty() && IsBusy(parsed.get()) && unusable_.empty()) {
        unusable_ = text;
        // It only posts, so it may run under the lock, which orders it before
        // the watch goes.
        if (on_unusable_)
          on_unusable_();
      }
      if (error_.empty())
        error_ = std::move(text);
      break;
    }
    case GST_MESSAGE_EOS: {
      // A live device never ends by itself; an end is a failure.
      std::lock_guard<std::mutex> guard(lock_);
      // An end that follows an error keeps the error, which is nearer to the cause.
      if (error_.empty())
        error_ = "The capture device stopped sending pictures.";
      break;
    }
    default:
      break;
  }
}

void PipelineWatch::SetReason(std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  if (reason_.empty())
    reason_ = std::move(text);
}

std::string PipelineWatch::Error() const {
  std::lock_guard<std::mutex> guard(lock_);
  // A reason wins even when it was found after the error. The string is copied while the lock is
  // held.
  return reason_.empty() ? error_ : reason_;
}

std::string PipelineWatch::Unusable() const {
  std::lock_guard<std::mutex> guard(lock_);
  return unusable_;
}

bool PipelineWatch::CertificateChanged() const {
  std::lock_guard<std::mutex> guard(lock_);
  return certificate_changed_;
}

void PipelineWatch::NoteStream(GstCaps* caps) {
  const GstStructure* structure = FirstStructure(caps);
  if (!IsRtp(structure))
    return;
  const gchar* media = gst_structure_get_string(structure, "media");
  if (media == nullptr || !g_str_equal(media, "video"))
    return;
  const gchar* name = gst_structure_get_string(structure, "encoding-name");
  // Stays -1 when the caps carry no payload number, and the log text then leaves it out.
  int type = -1;
  gst_structure_get_int(structure, "payload", &type);
  // Either field being set marks the stream as taken: after H264 with payload 96, a later H265 pad
  // with 97 changes nothing. A stream that gave neither leaves the place free for the next.
  std::lock_guard<std::mutex> guard(lock_);
  // The first video stream is the one shown.
  if (!encoding_.empty() || payload_ >= 0)
    return;
  encoding_ = name != nullptr ? name : "";
  payload_ = type;
}

void PipelineWatch::NoteElement(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr)
    return;
  // The class is a slash-separated path, so "Codec/Decoder/Video" passes and "Codec/Parser/Video"
  // does not.
  const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  if (klass == nullptr || std::strstr(klass, "Decoder") == nullptr)
    return;
  std::lock_guard<std::mutex> guard(lock_);
  // Unlike the stream, the latest decoder replaces an earlier one.
  decoder_ = GST_OBJECT_NAME(factory);
}

// Builds the most telling name it can. Caps of video/x-h264 after an H264 stream give "H264
// (video/x-h264)"; RTP caps naming VP9 with payload 98 give "VP9 (RTP payload type 98)".
void PipelineWatch::NoDecoder(GstCaps* caps) {
  const GstStructure* structure = FirstStructure(caps);
  const std::string name = structure != nullptr ? gst_structure_get_name(structure) : "";
  std::string format;
  {
    // The block ends the lock before SetReason, which takes the same non-recursive mutex and would
    // otherwise deadlock.
    std::lock_guard<std::mutex> guard(lock_);
    format = encoding_;
    int type = payload_;
    if (IsRtp(structure)) {
      // Not even a depayloader takes it: its own RTP description names it.
      if (const gchar* own = gst_structure_get_string(structure, "encoding-name"))
        format = own;
      gst_structure_get_int(structure, "payload", &type);
      if (type >= 0)
        format += " (RTP payload type " + std::to_string(type) + ")";
    } else if (!name.empty()) {
      format = format.empty() ? name : format + " (" + name + ")";
    }
  }
  if (format.empty())
    format = "unknown";
  kLog.Warn("camera ", camera_.url, ": no installed decoder takes its ", format, " video");
  SetReason("No installed decoder takes the camera's " + format + " video.");
}

bool PipelineWatch::AcceptCertificate(GTlsCertificate* certificate) {
  GByteArray* der = nullptr;
  // The property read hands over a reference to the DER bytes. With no certificate or no bytes,
  // the view below is empty and JudgeCameraKey refuses it as unreadable.
  if (certificate != nullptr)
    g_object_get(certificate, "certificate", &der, nullptr);
  const std::string_view bytes =
      der != nullptr ? std::string_view(reinterpret_cast<const char*>(der->data), der->len)
                     : std::string_view();
  // Outside the lock: it reads, and may write, the known cameras file.
  const KeyVerdict verdict = JudgeCameraKey(camera_.trust, camera_.host_port, bytes);
  // Released only after the verdict, because bytes points into this array.
  if (der != nullptr)
    g_byte_array_unref(der);
  if (verdict.accept)
    return true;
  // Written here rather than through SetReason, so that the reason and the changed flag appear
  // together under one lock.
  std::lock_guard<std::mutex> guard(lock_);
  if (reason_.empty())
    reason_ = verdict.reason;
  // Once set, the flag stays set, even if a later refusal has another cause.
  certificate_changed_ = certificate_changed_ || verdict.changed;
  return false;
}

std::string PipelineWatch::Negotiated(const GstVideoInfo& info) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (camera_.url.empty())
    return {};
  std::string text = "camera " + camera_.url + ": ";
  text += encoding_.empty() ? std::string("video") : encoding_;
  if (payload_ >= 0)
    text += " (RTP payload type " + std::to_string(payload_) + ")";
  text += ", decoded by " + (decoder_.empty() ? std::string("no decoder") : decoder_);
  text += " into " + std::string(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info))) + " " +
          std::to_string(GST_VIDEO_INFO_WIDTH(&info)) + "x" +
          std::to_string(GST_VIDEO_INFO_HEIGHT(&info));
  return text;
}

}  // namespace orvika
