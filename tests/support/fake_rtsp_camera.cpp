/*
 * Runs GStreamer's RTSP server on the loopback address as a camera for tests, and makes sockets
 * for a camera that hangs or is not there. FakeRtspCamera turns its options into a launch line,
 * mounts it at /cam and runs a private main loop on a thread of its own. With a user or a
 * certificate it also installs an authenticator that adds Authorization schemes to a log, which
 * Authorizations copies under the log's lock. The server is attached before its port is read, and
 * torn down clients first, objects last.
 */
#include "fake_rtsp_camera.h"

#include <arpa/inet.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbasepayload.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "media/thread_handover.h"

namespace orvika::test {

struct AuthorizationLog {
  std::mutex lock;
  std::vector<std::string> schemes;
};

}  // namespace orvika::test

// GObject types, in C style as GObject wants them.
extern "C" {

// An authenticator that notes the scheme of every Authorization line it is
// shown, then authenticates as GStreamer's own does. Its log is GLib data of
// the object, so no code of ours writes into memory GLib's allocator hands out.
struct OrvikaRecordingAuth {
  GstRTSPAuth parent;
};

struct OrvikaRecordingAuthClass {
  GstRTSPAuthClass parent_class;
};

G_DEFINE_TYPE(OrvikaRecordingAuth, orvika_recording_auth, GST_TYPE_RTSP_AUTH)

static GQuark orvika_recording_auth_log_quark() {
  static const GQuark quark = g_quark_from_static_string("orvika-recording-auth-log");
  return quark;
}

// Called on the server's client threads.
static gboolean orvika_recording_auth_authenticate(GstRTSPAuth* auth, GstRTSPContext* ctx) {
  auto* held = static_cast<std::shared_ptr<orvika::test::AuthorizationLog>*>(
      g_object_get_qdata(G_OBJECT(auth), orvika_recording_auth_log_quark()));
  const orvika::handover::Use use(held);
  if (ctx->request != nullptr && held != nullptr) {
    orvika::test::AuthorizationLog& log = **held;
    for (gint i = 0;; ++i) {
      gchar* value = nullptr;
      if (gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &value, i) !=
              GST_RTSP_OK ||
          value == nullptr)
        break;
      const std::string line = value;
      std::lock_guard<std::mutex> guard(log.lock);
      // "Digest username=..." is logged as "Digest". A line without a space is logged whole, as
      // find then gives npos.
      log.schemes.push_back(line.substr(0, line.find(' ')));
    }
  }
  // Recording decides nothing: the parent class still accepts or refuses the request. The log's
  // lock is released by now.
  return GST_RTSP_AUTH_CLASS(orvika_recording_auth_parent_class)->authenticate(auth, ctx);
}

static void orvika_recording_auth_class_init(OrvikaRecordingAuthClass* klass) {
  GST_RTSP_AUTH_CLASS(klass)->authenticate = orvika_recording_auth_authenticate;
}

static void orvika_recording_auth_init(OrvikaRecordingAuth*) {}

// An RTP payloader of an encoding of our own ("X-ORVIKA"): each frame's first
// bytes in one packet. No depayloader anywhere takes it.
struct OrvikaOwnPay {
  GstRTPBasePayload parent;
};

struct OrvikaOwnPayClass {
  GstRTPBasePayloadClass parent_class;
};

G_DEFINE_TYPE(OrvikaOwnPay, orvika_own_pay, GST_TYPE_RTP_BASE_PAYLOAD)

static GstStaticPadTemplate orvika_own_pay_sink =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw"));
static GstStaticPadTemplate orvika_own_pay_src = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("application/x-rtp, media=(string)video, encoding-name=(string)X-ORVIKA, "
                    "clock-rate=(int)90000"));

static gboolean orvika_own_pay_set_caps(GstRTPBasePayload* payload, GstCaps*) {
  // The output caps are built from these options, so they are set first. The null below adds no
  // further caps fields.
  gst_rtp_base_payload_set_options(payload, "video", TRUE, "X-ORVIKA", 90000);
  return gst_rtp_base_payload_set_outcaps(payload, nullptr);
}

// The base class hands over buffer, so it is released here, while the push takes over out.
static GstFlowReturn orvika_own_pay_handle_buffer(GstRTPBasePayload* payload, GstBuffer* buffer) {
  // A 320 by 240 I420 frame has 115200 bytes, of which the first 1000 go out; a frame below 1000
  // bytes goes whole. With its 12-byte RTP header the packet fits a usual Ethernet MTU.
  const guint size = static_cast<guint>(std::min<gsize>(gst_buffer_get_size(buffer), 1000));
  GstBuffer* out = gst_rtp_base_payload_allocate_output_buffer(payload, size, 0, 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  gst_rtp_buffer_map(out, GST_MAP_WRITE, &rtp);
  gst_buffer_extract(buffer, 0, gst_rtp_buffer_get_payload(&rtp), size);
  gst_rtp_buffer_set_marker(&rtp, TRUE);
  gst_rtp_buffer_unmap(&rtp);
  // The base class derives the packet's RTP timestamp from this time.
  GST_BUFFER_PTS(out) = GST_BUFFER_PTS(buffer);
  gst_buffer_unref(buffer);
  return gst_rtp_base_payload_push(payload, out);
}

static void orvika_own_pay_class_init(OrvikaOwnPayClass* klass) {
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element_class, &orvika_own_pay_sink);
  gst_element_class_add_static_pad_template(element_class, &orvika_own_pay_src);
  gst_element_class_set_static_metadata(element_class, "Orvika test payloader",
                                        "Codec/Payloader/Network/RTP",
                                        "Frames in an RTP encoding nobody decodes", "Orvika");
  GST_RTP_BASE_PAYLOAD_CLASS(klass)->set_caps = orvika_own_pay_set_caps;
  GST_RTP_BASE_PAYLOAD_CLASS(klass)->handle_buffer = orvika_own_pay_handle_buffer;
}

static void orvika_own_pay_init(OrvikaOwnPay*) {}

}  // extern "C"

namespace orvika::test {
namespace {

// Needs gst_init to have run. The flag keeps a second camera in the same process from registering
// the element again. Rank none keeps autoplugging from choosing it, so a launch line has to name
// it.
void RegisterOwnPayloader() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    gst_element_register(nullptr, "orvikaownpay", GST_RANK_NONE, orvika_own_pay_get_type());
  });
}

// The server takes elements named pay0, pay1 and so on as the streams, hence the name in each
// branch. source ends inside a caps filter, so the JPEG branch can add its format after a comma. A
// payload not listed here throws.
std::string Launch(const RtspCameraOptions& o) {
  const std::string source =
      "videotestsrc is-live=true horizontal-speed=" + std::to_string(o.speed) +
      " ! video/x-raw,width=" + std::to_string(o.width) + ",height=" + std::to_string(o.height) +
      ",framerate=" + std::to_string(o.fps) + "/1";
  if (o.payload == "jpeg") {
    // RTP/JPEG carries 4:2:0 pictures only.
    return "( " + source + ",format=I420 ! jpegenc ! rtpjpegpay name=pay0 pt=26 )";
  }
  if (o.payload == "x-orvika")
    return "( " + source + " ! orvikaownpay name=pay0 pt=96 )";
  if (o.payload != "h264")
    throw std::runtime_error("no such payload: " + o.payload);
  // A key frame comes at least every 15 frames, one second at the default 15 fps, and
  // config-interval repeats the H.264 parameter sets each second, so a client joining a running
  // stream can soon decode it.
  return "( " + source +
         " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! "
         "rtph264pay name=pay0 pt=96 config-interval=1 )";
}

int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The port is left 0, so the kernel picks a free one, which BoundPort reads back. The caller owns
// the descriptor and closes it.
int LoopbackSocket() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot bind a loopback socket");
  return fd;
}

GstRTSPFilterResult RemoveClient(GstRTSPServer*, GstRTSPClient*, gpointer) {
  return GST_RTSP_FILTER_REMOVE;
}

}  // namespace

FakeRtspCamera::FakeRtspCamera(int width, int height, std::string user, std::string password,
                               int port, int fps, int speed)
    : FakeRtspCamera([&] {
        RtspCameraOptions options;
        options.width = width;
        options.height = height;
        options.user = std::move(user);
        options.password = std::move(password);
        options.port = port;
        options.fps = fps;
        options.speed = speed;
        return options;
      }()) {}

// The server is set up on the calling thread before the loop's thread starts, and the private
// context keeps its listening source off the default one.
FakeRtspCamera::FakeRtspCamera(const RtspCameraOptions& options)
    : tls_(!options.tls_pem.empty()), authorizations_(std::make_shared<AuthorizationLog>()) {
  gst_init(nullptr, nullptr);
  RegisterOwnPayloader();
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  server_ = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server_, "127.0.0.1");
  gst_rtsp_server_set_service(server_, std::to_string(options.port).c_str());

  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, Launch(options).c_str());
  // One pipeline serves all clients, so a later client joins the running stream.
  gst_rtsp_media_factory_set_shared(factory, TRUE);

  // TLS needs an authenticator even without a user, since that object holds the certificate.
  if (!options.user.empty() || tls_) {
    auto* auth = static_cast<GstRTSPAuth*>(g_object_new(orvika_recording_auth_get_type(), nullptr));
    // The authenticator gets its own share of the log, which therefore lasts as long as either it
    // or the camera.
    auto* held = new std::shared_ptr<AuthorizationLog>(authorizations_);
    handover::Publish(held);
    // Dropped as the authenticator is finalised, when no client calls it.
    g_object_set_qdata_full(G_OBJECT(auth), orvika_recording_auth_log_quark(), held,
                            [](gpointer data) {
                              handover::Retire(data);
                              delete static_cast<std::shared_ptr<AuthorizationLog>*>(data);
                            });
    // The role must match the one added to the factory below, or a client that has logged in would
    // still be refused the stream.
    GstRTSPToken* token =
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    // Without a user, a client that sends no credentials gets this token, and with it the viewer
    // role.
    if (options.user.empty()) {
      gst_rtsp_auth_set_default_token(auth, token);
    } else if (options.auth == RtspCameraOptions::Auth::kDigest) {
      gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_DIGEST);
      gst_rtsp_auth_add_digest(auth, options.user.c_str(), options.password.c_str(), token);
    } else {
      gst_rtsp_auth_set_supported_methods(auth, GST_RTSP_AUTH_BASIC);
      gchar* basic = gst_rtsp_auth_make_basic(options.user.c_str(), options.password.c_str());
      gst_rtsp_auth_add_basic(auth, basic, token);
      g_free(basic);
    }
    gst_rtsp_token_unref(token);
    if (tls_) {
      GError* error = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_pem(options.tls_pem.c_str(), -1, &error);
      if (cert == nullptr) {
        const std::string why = error ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("the camera's certificate cannot be read: " + why);
      }
      gst_rtsp_auth_set_tls_certificate(auth, cert);
      g_object_unref(cert);
    }
    gst_rtsp_server_set_auth(server_, auth);
    g_object_unref(auth);
    gst_rtsp_media_factory_add_role(factory, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS,
                                    G_TYPE_BOOLEAN, TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT,
                                    G_TYPE_BOOLEAN, TRUE, nullptr);
  }

  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_);
  gst_rtsp_mount_points_add_factory(mounts, "/cam", factory);  // takes the factory
  g_object_unref(mounts);

  // Listening starts here, so the bound port can be read only afterwards. With port 0 it is the
  // one the kernel chose.
  source_id_ = gst_rtsp_server_attach(server_, context_);
  if (source_id_ == 0)
    throw std::runtime_error("the RTSP server could not listen");
  port_ = gst_rtsp_server_get_bound_port(server_);
  thread_ = std::thread([loop = loop_] { g_main_loop_run(loop); });
}

FakeRtspCamera::~FakeRtspCamera() {
  // Clients go while the loop still runs. After the join the loop's thread has let go of the
  // context, so this thread can destroy the listening source and dispatch what is left.
  gst_rtsp_server_client_filter(server_, &RemoveClient, nullptr);
  g_main_loop_quit(loop_);
  thread_.join();
  // Looked up in context_, because g_source_remove would search the default context.
  if (GSource* source = g_main_context_find_source_by_id(context_, source_id_))
    g_source_destroy(source);
  // Let the sources of removed clients finish.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_object_unref(server_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// userinfo goes in unchanged, so reserved characters in it must already be percent-encoded.
std::string FakeRtspCamera::Url(const std::string& userinfo) const {
  return std::string(tls_ ? "rtsps://" : "rtsp://") +
         (userinfo.empty() ? std::string() : userinfo + "@") +
         "127.0.0.1:" + std::to_string(port_) + "/cam";
}

std::vector<std::string> FakeRtspCamera::Authorizations() const {
  std::lock_guard<std::mutex> guard(authorizations_->lock);
  return authorizations_->schemes;
}

// There is no accept call: connections stay in the kernel's backlog, which has room for about 64.
HangingListener::HangingListener() : fd_(LoopbackSocket()) {
  listen(fd_, 64);
  port_ = BoundPort(fd_);
}

HangingListener::~HangingListener() {
  close(fd_);
}

// Nothing holds the port after the close, so the answer is certain only for that moment.
int UnusedPort() {
  const int fd = LoopbackSocket();
  const int port = BoundPort(fd);
  close(fd);
  return port;
}

}  // namespace orvika::test
