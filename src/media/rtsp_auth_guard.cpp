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
#include "media/thread_handover.h"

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

GQuark ScopeQuark() {
  static const GQuark quark = g_quark_from_static_string("orvika-rtsp-guard-scope");
  return quark;
}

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

// The scope of the source that made it is kept as GLib data of the object
// (none when no scope was in force), so no code of ours writes into memory
// GLib's allocator hands out, which race checkers cannot follow.
struct OrvikaRtspAuthGuard {
  GstElement parent;
};

struct OrvikaRtspAuthGuardClass {
  GstElementClass parent_class;
};

// Called by rtspsrc on its own thread after each request with its response.
// The request URI always reads rtsp://, whatever the transport.
static GstRTSPResult orvika_rtsp_auth_guard_after_send(GstRTSPExtension* extension,
                                                       GstRTSPMessage* request,
                                                       GstRTSPMessage* response) {
  const auto* held = static_cast<std::shared_ptr<orvika::RtspGuardScope::Data>*>(
      g_object_get_qdata(G_OBJECT(extension), orvika::ScopeQuark()));
  const orvika::handover::Use use(held);
  if (request == nullptr || response == nullptr || request->type != GST_RTSP_MESSAGE_REQUEST ||
      request->type_data.request.uri == nullptr)
    return GST_RTSP_OK;
  const std::string host_port = orvika::RtspHostPort(request->type_data.request.uri);
  if (host_port.empty())
    return GST_RTSP_OK;
  const orvika::RtspGuardScope::Data* scope = held ? held->get() : nullptr;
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

static void orvika_rtsp_auth_guard_extension_init(gpointer iface, gpointer) {
  static_cast<GstRTSPExtensionInterface*>(iface)->after_send = orvika_rtsp_auth_guard_after_send;
}

static void orvika_rtsp_auth_guard_class_init(gpointer klass, gpointer) {
  gst_element_class_set_static_metadata(
      GST_ELEMENT_CLASS(klass), "Orvika RTSP credential guard", "Network/Extension/Protocol",
      "Refuses Basic authentication over plain rtsp to a camera that offered Digest",
      "Orvika developers");
}

// rtspsrc makes its extensions as it is made, on the thread that makes it.
static void orvika_rtsp_auth_guard_init(GTypeInstance* instance, gpointer) {
  if (orvika::current_scope) {
    auto* held = new std::shared_ptr<orvika::RtspGuardScope::Data>(orvika::current_scope);
    orvika::handover::Publish(held);
    // Dropped as the guard is finalised, when rtspsrc no longer calls it.
    g_object_set_qdata_full(G_OBJECT(instance), orvika::ScopeQuark(), held, [](gpointer data) {
      orvika::handover::Retire(data);
      delete static_cast<std::shared_ptr<orvika::RtspGuardScope::Data>*>(data);
    });
    orvika::current_scope->taken = true;
  }
}

// A type module that is always loaded: the guard's type is registered
// through it, because g_type_add_interface_static releases GLib's type lock
// in a call that ThreadSanitizer takes for the caller's, and so reports an
// unlock without a lock; through a module GLib's own code makes that call.
struct OrvikaGuardModule {
  GTypeModule parent;
};

struct OrvikaGuardModuleClass {
  GTypeModuleClass parent_class;
};

G_DEFINE_TYPE(OrvikaGuardModule, orvika_guard_module, G_TYPE_TYPE_MODULE)

static gboolean orvika_guard_module_load(GTypeModule*) {
  return TRUE;
}

static void orvika_guard_module_unload(GTypeModule*) {}

static void orvika_guard_module_class_init(OrvikaGuardModuleClass* klass) {
  G_TYPE_MODULE_CLASS(klass)->load = orvika_guard_module_load;
  G_TYPE_MODULE_CLASS(klass)->unload = orvika_guard_module_unload;
}

static void orvika_guard_module_init(OrvikaGuardModule*) {}

}  // extern "C"

namespace orvika {
namespace {

GType RegisterGuardType() {
  // In use, so loaded, for the life of the process, as GLib wants a module
  // whose types were used.
  GTypeModule* module = G_TYPE_MODULE(g_object_new(orvika_guard_module_get_type(), nullptr));
  g_type_module_use(module);
  const GTypeInfo info = {sizeof(OrvikaRtspAuthGuardClass),
                          nullptr,
                          nullptr,
                          orvika_rtsp_auth_guard_class_init,
                          nullptr,
                          nullptr,
                          sizeof(OrvikaRtspAuthGuard),
                          0,
                          orvika_rtsp_auth_guard_init,
                          nullptr};
  const GType type = g_type_module_register_type(module, GST_TYPE_ELEMENT, "OrvikaRtspAuthGuard",
                                                 &info, GTypeFlags{});
  const GInterfaceInfo extension = {orvika_rtsp_auth_guard_extension_init, nullptr, nullptr};
  g_type_module_add_interface(module, type, GST_TYPE_RTSP_EXTENSION, &extension);
  return type;
}

}  // namespace

bool InstallRtspAuthGuard() {
  static const bool installed = [] {
    // rtspsrc reads the list of extensions as its class is set up.
    const GType source = g_type_from_name("GstRTSPSrc");
    if (source != 0 && g_type_class_peek(source) != nullptr) {
      kLog.Error("an RTSP source was made before the credential guard was installed");
      return false;
    }
    return gst_element_register(nullptr, "orvikartspauthguard", GST_RANK_MARGINAL,
                                RegisterGuardType()) == TRUE;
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
