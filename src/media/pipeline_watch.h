#pragma once
// What a capture pipeline's bus and its network camera's elements tell: the
// first error, a local device that another program holds, and for a network
// camera what it sends, what decodes it, and a clearer reason when it fails
// (a format no decoder takes, a refused key or password). Shared through
// std::shared_ptr with the handlers GStreamer calls on its own threads, which
// may still be leaving while the pipeline goes.

#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "media/rtsp_tls_trust.h"

namespace orvika {

class PipelineWatch {
 public:
  // A network camera, as its handlers need to know it.
  struct Camera {
    std::string url;        // without credentials, for the log
    std::string host_port;  // where its source connects
    StreamTrust trust;      // how an rtsps camera is trusted
  };

  // A local device's pipeline; on_unusable is called once, on the thread that
  // posts it, when the device turns out to be held by another program (busy)
  // after it opened. It must only post: it runs under the watch's lock.
  explicit PipelineWatch(std::function<void()> on_unusable);
  // A network camera's pipeline.
  explicit PipelineWatch(Camera camera);
  PipelineWatch(const PipelineWatch&) = delete;
  PipelineWatch& operator=(const PipelineWatch&) = delete;

  // Reads bus with a sync handler that keeps what the watch keeps and drops
  // every message (no main loop runs here, so nothing else would), until
  // DetachBus. The handler shares the watch: a call may still be leaving it.
  static void AttachBus(const std::shared_ptr<PipelineWatch>& watch, GstBus* bus);
  static void DetachBus(GstBus* bus);
  // Connects the watch to a network camera's source (rtspsrc; tls: rtsps) and
  // decoder (decodebin): the stream each offers, the decoder chosen, a format
  // none takes, and the key of an rtsps camera the CA store did not vouch for.
  // Their handlers run on the elements' threads, which have stopped once the
  // pipeline is in NULL: the watch must live until then.
  void AttachSource(GstElement* source, bool tls);
  void AttachDecoder(GstElement* decode);

  // A reason clearer than the errors the elements post; the first one stays.
  void SetReason(std::string text);

  // The reason, if any, else the first error; empty while healthy.
  std::string Error() const;
  // A local device's error when another program holds it; empty otherwise.
  std::string Unusable() const;
  // Whether the rtsps camera showed another key than the one recorded.
  bool CertificateChanged() const;

  // For a network camera, what its stream turned out to be, for the log:
  // "camera rtsp://cam/live: H264 (RTP payload type 96), decoded by
  // avdec_h264 into I420 320x240"; empty for a local device.
  std::string Negotiated(const GstVideoInfo& info) const;

  // Called once the pipeline is in NULL, whose threads ran the source's and
  // decoder's handlers: their calls are over before the watch goes.
  void ElementsStopped() const;

 private:
  void Note(GstMessage* message);
  void NoteStream(GstCaps* caps);
  void NoteElement(GstElement* element);
  void NoDecoder(GstCaps* caps);
  bool AcceptCertificate(GTlsCertificate* certificate);

  static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer watch);
  static void OnSourcePad(GstElement* source, GstPad* pad, gpointer watch);
  static void OnDecodeElement(GstBin* decode, GstBin* bin, GstElement* element, gpointer watch);
  static void OnNoDecoder(GstElement* decode, GstPad* pad, GstCaps* caps, gpointer watch);
  static gboolean OnCertificate(GstElement* source, GTlsConnection* connection,
                                GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                gpointer watch);
  // Read-only after construction.
  const std::function<void()> on_unusable_;
  const Camera camera_;

  // Every touch of the rest happens under the lock.
  mutable std::mutex lock_;
  std::string error_;     // the first error posted
  std::string reason_;    // a clearer reason found here, shown before error_
  std::string unusable_;  // a local device held by another program
  bool certificate_changed_ = false;
  std::string encoding_;  // the RTP encoding name, "H264"
  int payload_ = -1;      // the RTP payload type
  std::string decoder_;   // the decoder decodebin chose
};

}  // namespace orvika
