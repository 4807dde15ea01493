#include "media/rtsp_auth_guard.h"

#include <gst/gst.h>
#include <gst/rtsp/gstrtspextension.h>
#include <gst/rtsp/gstrtspmessage.h>
#include <gst/rtsp/gstrtspurl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "core/ascii.h"
#include "core/log.h"

namespace orvika {

struct RtspGuardScope::Data {
  std::string camera;
  bool tls = false;
  std::function<void()> on_refused;
  std::atomic<bool> taken{false};
};

namespace {

constexpr log::Channel kLog("rtsp");

// The scope in force on this thread (RtspGuardScope).
thread_local std::shared_ptr<RtspGuardScope::Data> current_scope;

// What this run has learnt about one camera.
struct CameraAuth {
  bool digest = false;        // offered Digest, or was sent a Digest answer
  bool basic_warned = false;  // the warning about a Basic answer was written
  bool refusal_logged = false;
};

class AuthMemory {
 public:
  static AuthMemory& Get() {
    static AuthMemory memory;
    return memory;
  }

  // One request as sent to host_port and the response to it, for camera (a
  // name for the log); true when the response's challenges must be taken
  // away.
  bool Exchange(const std::string& host_port, const std::string& camera, bool tls,
                GstRTSPAuthMethod sent, GstRTSPAuthMethod offered) {
    bool warn_basic = false;
    bool refuse = false;
    bool log_refusal = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      CameraAuth& known = cameras_[host_port];
      if ((sent | offered) & GST_RTSP_AUTH_DIGEST)
        known.digest = true;
      if (!tls && (sent & GST_RTSP_AUTH_BASIC) && !known.basic_warned) {
        known.basic_warned = true;
        warn_basic = true;
      }
      // A challenge with Digest in it is answered with Digest; one without
      // would have rtspsrc send Basic.
      if (!tls && known.digest && (offered & GST_RTSP_AUTH_BASIC) &&
          !(offered & GST_RTSP_AUTH_DIGEST)) {
        refuse = true;
        log_refusal = !known.refusal_logged;
        known.refusal_logged = true;
      }
    }
    if (warn_basic) {
      kLog.Warn("camera ", camera,
                ": the password went out with Basic authentication over plain rtsp, readable "
                "on the way");
    }
    if (log_refusal) {
      kLog.Warn("camera ", camera,
                " asked for Basic authentication over plain rtsp after offering Digest: the "
                "password is not sent");
    }
    return refuse;
  }

 private:
  std::mutex lock_;
  std::map<std::string, CameraAuth, std::less<>> cameras_;
};

// The schemes of every credential in the message's field ("Authorization"
// as sent, or "WWW-Authenticate" as offered).
GstRTSPAuthMethod SchemesIn(GstRTSPMessage* message, GstRTSPHeaderField field) {
  int schemes = GST_RTSP_AUTH_NONE;
  GstRTSPAuthCredential** credentials = gst_rtsp_message_parse_auth_credentials(message, field);
  if (credentials == nullptr)
    return GST_RTSP_AUTH_NONE;
  for (GstRTSPAuthCredential** c = credentials; *c != nullptr; ++c)
    schemes |= (*c)->scheme;
  gst_rtsp_auth_credentials_free(credentials);
  return static_cast<GstRTSPAuthMethod>(schemes);
}

}  // namespace
}  // namespace orvika

// The GObject type of the extension, in C style as GObject wants it.
extern "C" {

struct OrvikaRtspAuthGuard {
  GstElement parent;
  // The scope of the source that made it; null: none was in force.
  std::shared_ptr<orvika::RtspGuardScope::Data>* scope;
};

struct OrvikaRtspAuthGuardClass {
  GstElementClass parent_class;
};

// Called by rtspsrc on its own thread after each request with its response.
// The request URI always reads rtsp://, whatever the transport.
static GstRTSPResult orvika_rtsp_auth_guard_after_send(GstRTSPExtension* extension,
                                                       GstRTSPMessage* request,
                                                       GstRTSPMessage* response) {
  if (request == nullptr || response == nullptr || request->type != GST_RTSP_MESSAGE_REQUEST ||
      request->type_data.request.uri == nullptr)
    return GST_RTSP_OK;
  const std::string host_port = orvika::RtspHostPort(request->type_data.request.uri);
  if (host_port.empty())
    return GST_RTSP_OK;
  auto* self = reinterpret_cast<OrvikaRtspAuthGuard*>(extension);
  const orvika::RtspGuardScope::Data* scope = self->scope ? self->scope->get() : nullptr;
  // rtspsrc answers a challenge on any response that carries one (a 404 too).
  const GstRTSPAuthMethod offered = response->type == GST_RTSP_MESSAGE_RESPONSE
                                        ? orvika::SchemesIn(response, GST_RTSP_HDR_WWW_AUTHENTICATE)
                                        : GST_RTSP_AUTH_NONE;
  const GstRTSPAuthMethod sent = orvika::SchemesIn(request, GST_RTSP_HDR_AUTHORIZATION);
  if (orvika::AuthMemory::Get().Exchange(host_port, scope ? scope->camera : host_port,
                                         scope && scope->tls, sent, offered)) {
    gst_rtsp_message_remove_header(response, GST_RTSP_HDR_WWW_AUTHENTICATE, -1);
    if (scope && scope->on_refused)
      scope->on_refused();
  }
  return GST_RTSP_OK;
}

static void orvika_rtsp_auth_guard_extension_init(GstRTSPExtensionInterface* iface) {
  iface->after_send = orvika_rtsp_auth_guard_after_send;
}

G_DEFINE_TYPE_WITH_CODE(OrvikaRtspAuthGuard, orvika_rtsp_auth_guard, GST_TYPE_ELEMENT,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_RTSP_EXTENSION,
                                              orvika_rtsp_auth_guard_extension_init))

static void orvika_rtsp_auth_guard_finalize(GObject* object) {
  delete reinterpret_cast<OrvikaRtspAuthGuard*>(object)->scope;
  G_OBJECT_CLASS(orvika_rtsp_auth_guard_parent_class)->finalize(object);
}

static void orvika_rtsp_auth_guard_class_init(OrvikaRtspAuthGuardClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvika_rtsp_auth_guard_finalize;
  gst_element_class_set_static_metadata(
      GST_ELEMENT_CLASS(klass), "Orvika RTSP credential guard", "Network/Extension/Protocol",
      "Refuses Basic authentication over plain rtsp to a camera that offered Digest",
      "Orvika developers");
}

// rtspsrc makes its extensions as it is made, on the thread that makes it.
static void orvika_rtsp_auth_guard_init(OrvikaRtspAuthGuard* self) {
  self->scope = nullptr;
  if (orvika::current_scope) {
    self->scope = new std::shared_ptr<orvika::RtspGuardScope::Data>(orvika::current_scope);
    orvika::current_scope->taken = true;
  }
}

}  // extern "C"

namespace orvika {

bool InstallRtspAuthGuard() {
  static const bool installed = [] {
    // rtspsrc reads the list of extensions as its class is set up.
    const GType source = g_type_from_name("GstRTSPSrc");
    if (source != 0 && g_type_class_peek(source) != nullptr) {
      kLog.Error("an RTSP source was made before the credential guard was installed");
      return false;
    }
    return gst_element_register(nullptr, "orvikartspauthguard", GST_RANK_MARGINAL,
                                orvika_rtsp_auth_guard_get_type()) == TRUE;
  }();
  return installed;
}

RtspGuardScope::RtspGuardScope(std::string camera, bool tls, std::function<void()> on_refused)
    : data_(std::make_shared<Data>()), previous_(current_scope) {
  data_->camera = std::move(camera);
  data_->tls = tls;
  data_->on_refused = std::move(on_refused);
  current_scope = data_;
}

RtspGuardScope::~RtspGuardScope() {
  current_scope = previous_;
}

bool RtspGuardScope::Taken() const {
  return data_->taken;
}

std::string RtspHostPort(std::string_view url) {
  const std::string text(url);
  GstRTSPUrl* parsed = nullptr;
  if (gst_rtsp_url_parse(text.c_str(), &parsed) != GST_RTSP_OK || parsed == nullptr)
    return {};
  std::unique_ptr<GstRTSPUrl, decltype(&gst_rtsp_url_free)> owned(parsed, &gst_rtsp_url_free);
  if (parsed->host == nullptr || *parsed->host == '\0')
    return {};
  guint16 port = 0;
  gst_rtsp_url_get_port(parsed, &port);
  std::string host;
  for (const char* c = parsed->host; *c != '\0'; ++c)
    host += ascii::Lower(*c);
  if (host.find(':') != std::string::npos)
    host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace orvika
