/*
 * Gives GStreamer a device provider whose webcams are live test patterns, and lets a test make
 * them fail, vanish or answer late. CamRegistry is the shared state behind a lock: the public
 * functions change it, and the provider's probe reads it to build one device per plugged camera. A
 * device creates a source bin from its camera's description and puts pad probes on the test source
 * inside, which read the same CamState on the streaming thread. Cameras have to be registered
 * before a probe can list them.
 */
#include "fake_video_devices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "media/thread_handover.h"

namespace orvika::test {

namespace {

constexpr char kProviderName[] = "orvikafakecams";

// One device as the provider knows it. States are never freed: the GstDevice
// objects and the running sources point at them for as long as they live.
struct CamState {
  FakeCam cam;
  // Set under the registry's lock but read by the pad probes without it, hence atomic.
  std::atomic<bool> unplugged{false};
  std::atomic<int> opens{0};
};

class CamRegistry {
 public:
  static CamRegistry& Get() {
    static CamRegistry registry;
    return registry;
  }

  // Earlier states stay in all_ and are not marked unplugged, so a source already running on one
  // goes on. The unique_ptr keeps each state's address fixed when all_ grows.
  void SetPlugged(std::vector<FakeCam> cams) {
    std::lock_guard<std::mutex> lock(lock_);
    plugged_.clear();
    for (auto& cam : cams) {
      all_.push_back(std::make_unique<CamState>());
      all_.back()->cam = std::move(cam);
      plugged_.push_back(all_.back().get());
    }
  }

  std::vector<CamState*> Plugged() {
    std::lock_guard<std::mutex> lock(lock_);
    return plugged_;
  }

  // Acts on the first plugged camera of that name; an unknown name changes nothing. A running
  // source meets the flag at its next frame, and later probes no longer list the device.
  void Unplug(const std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = plugged_.begin(); it != plugged_.end(); ++it) {
      if ((*it)->cam.name == name) {
        (*it)->unplugged = true;
        plugged_.erase(it);
        return;
      }
    }
  }

  // Starting a hold resets the count. Ending one leaves it, so Waiting can still be read after the
  // release.
  void Hold(bool held) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      held_ = held;
      if (held)
        waiting_ = 0;
    }
    released_.notify_all();
  }

  // The 20-second limit lets a probe go on even if the hold is never released. waiting_ is not
  // counted down, so it tells how many probes have met the hold since it began.
  void WaitWhileHeld() {
    std::unique_lock<std::mutex> lock(lock_);
    if (!held_)
      return;
    ++waiting_;
    released_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; });
  }

  int Waiting() {
    std::lock_guard<std::mutex> lock(lock_);
    return waiting_;
  }

  // Past states count too: a camera registered twice under one name, opened twice and then once,
  // gives 3.
  int Opens(const std::string& name) {
    std::lock_guard<std::mutex> lock(lock_);
    int opens = 0;
    for (const auto& state : all_) {
      if (state->cam.name == name)
        opens += state->opens;
    }
    return opens;
  }

 private:
  std::mutex lock_;
  std::condition_variable released_;
  bool held_ = false;
  int waiting_ = 0;
  std::vector<std::unique_ptr<CamState>> all_;
  std::vector<CamState*> plugged_;
};

// The device advertises these caps, so they must agree with what Description's pipeline makes:
// change size, format or the 30 fps in both. MJPG and MJPG422 share their caps, which do not state
// the chroma sampling.
GstCaps* CapsOf(const FakeCam& cam) {
  if (cam.format == "BAYER") {
    return gst_caps_new_simple("video/x-bayer", "format", G_TYPE_STRING, "rggb", "width",
                               G_TYPE_INT, cam.width, "height", G_TYPE_INT, cam.height, "framerate",
                               GST_TYPE_FRACTION, 30, 1, nullptr);
  }
  if (cam.format == "MJPG" || cam.format == "MJPG422") {
    return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, cam.width, "height", G_TYPE_INT,
                               cam.height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  }
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, cam.format.c_str(), "width",
                             G_TYPE_INT, cam.width, "height", G_TYPE_INT, cam.height, "framerate",
                             GST_TYPE_FRACTION, 30, 1, nullptr);
}

// The test source must be named src, as orvika_fake_cam_create_element finds it by that name to
// attach its probes. size begins with a comma so that it can follow a format, as in
// "format=YUY2,width=320,height=240".
std::string Description(const FakeCam& cam) {
  const std::string size =
      ",width=" + std::to_string(cam.width) + ",height=" + std::to_string(cam.height);
  const std::string source = "videotestsrc name=src is-live=true pattern=" + cam.pattern;
  // A caps filter written as bare caps needs an element after it, so the last
  // one is spelled out.
  // RGB in, so the encoder writes full-range JPEG as a webcam's does.
  if (cam.format == "MJPG") {
    return source + " ! video/x-raw,format=RGB" + size + ",framerate=30/1 ! jpegenc";
  }
  // What most webcams send: full-range YCbCr with 4:2:2 chroma.
  if (cam.format == "MJPG422") {
    return source + " ! video/x-raw,format=RGB" + size +
           ",framerate=30/1 ! videoconvert ! capsfilter "
           "caps=\"video/x-raw,format=Y42B,colorimetry=1:4:0:0\" ! jpegenc";
  }
  if (cam.format == "BAYER") {
    return source + " ! capsfilter caps=\"video/x-bayer,format=rggb" + size + ",framerate=30/1\"";
  }
  return source + " ! capsfilter caps=\"video/x-raw,format=" + cam.format + size +
         ",framerate=30/1\"";
}

// Runs on the source's streaming thread for every frame it makes.
GstPadProbeReturn OnFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  const handover::Use use(data);
  auto* state = static_cast<CamState*>(data);
  // Tested first, so a frozen camera stays silent even when it is also unplugged or broken: its
  // source runs on, but no frame leaves it.
  if (state->cam.frozen)
    return GST_PAD_PROBE_DROP;
  if (!state->unplugged && !state->cam.broken)
    return GST_PAD_PROBE_OK;
  // What a webcam's source does when its device vanishes: say why, then fail
  // the stream.
  GstElement* source = GST_ELEMENT(gst_pad_get_parent(pad));
  GST_ELEMENT_ERROR(source, RESOURCE, READ,
                    ("Could not read from device \"%s\": it is gone.", state->cam.name.c_str()),
                    (nullptr));
  gst_object_unref(source);
  // With HANDLED the probe owns the buffer and must release it. The flow return is what the source
  // gets from its push, and an error there ends its streaming.
  gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_ERROR;
  return GST_PAD_PROBE_HANDLED;
}

// Runs on the source's streaming thread for each event it sends: a busy
// device fails its format, as v4l2src's setting of it fails with EBUSY.
GstPadProbeReturn OnEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  const handover::Use use(data);
  auto* state = static_cast<CamState*>(data);
  // Only the caps event is failed. It comes before the first frame, so a busy device never
  // delivers one.
  if (!state->cam.busy || GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_CAPS)
    return GST_PAD_PROBE_OK;
  GstElement* source = GST_ELEMENT(gst_pad_get_parent(pad));
  GST_ELEMENT_ERROR(source, RESOURCE, BUSY, ("Device '%s' is busy", state->cam.name.c_str()),
                    ("Call to S_FMT failed: Device or resource busy"));
  gst_object_unref(source);
  gst_event_unref(GST_PAD_PROBE_INFO_EVENT(info));
  GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_NOT_NEGOTIATED;
  return GST_PAD_PROBE_HANDLED;
}

}  // namespace

}  // namespace orvika::test

// GObject types, in C style as GObject wants them.
extern "C" {

struct OrvikaFakeCam {
  GstDevice parent;
  orvika::test::CamState* state;
};

struct OrvikaFakeCamClass {
  GstDeviceClass parent_class;
};

// The device's source element: a bin around the test pattern, which opens
// the device as it leaves NULL and closes it as it returns there.
struct OrvikaFakeCamSource {
  GstBin parent;
  orvika::test::CamState* state;
};

struct OrvikaFakeCamSourceClass {
  GstBinClass parent_class;
};

struct OrvikaFakeCamProvider {
  GstDeviceProvider parent;
};

struct OrvikaFakeCamProviderClass {
  GstDeviceProviderClass parent_class;
};

G_DEFINE_TYPE(OrvikaFakeCam, orvika_fake_cam, GST_TYPE_DEVICE)
G_DEFINE_TYPE(OrvikaFakeCamSource, orvika_fake_cam_source, GST_TYPE_BIN)
G_DEFINE_TYPE(OrvikaFakeCamProvider, orvika_fake_cam_provider, GST_TYPE_DEVICE_PROVIDER)

static GstStateChangeReturn orvika_fake_cam_source_change_state(GstElement* element,
                                                                GstStateChange transition) {
  auto* self = reinterpret_cast<OrvikaFakeCamSource*>(element);
  const orvika::test::FakeCam& cam = self->state->cam;
  // Fails before the parent class runs, so the pattern inside never leaves NULL. The element was
  // still created, and is counted in opens.
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && cam.locked) {
    GST_ELEMENT_ERROR(
        element, RESOURCE, OPEN_READ,
        ("Could not open device \"%s\": it is held by another program.", cam.name.c_str()),
        (nullptr));
    return GST_STATE_CHANGE_FAILURE;
  }
  // Asked before the parent class stops the children; a false answer fails the change without
  // stopping them.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY && cam.on_stop && !cam.on_stop())
    return GST_STATE_CHANGE_FAILURE;
  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(orvika_fake_cam_source_parent_class)->change_state(element, transition);
  // Called after the parent class has taken the pattern down, and whatever its result was.
  if (transition == GST_STATE_CHANGE_READY_TO_NULL && cam.on_close)
    cam.on_close();
  return result;
}

static void orvika_fake_cam_source_class_init(OrvikaFakeCamSourceClass* klass) {
  GST_ELEMENT_CLASS(klass)->change_state = orvika_fake_cam_source_change_state;
}

static void orvika_fake_cam_source_init(OrvikaFakeCamSource* self) {
  self->state = nullptr;
}

static GstElement* orvika_fake_cam_create_element(GstDevice* device, const gchar* name) {
  auto* self = reinterpret_cast<OrvikaFakeCam*>(device);
  const std::string description = orvika::test::Description(self->state->cam);
  GError* error = nullptr;
  // TRUE gives the parsed bin a ghost pad for its unlinked end, which is exposed once more as the
  // outer bin's src.
  GstElement* pattern = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (pattern == nullptr) {
    GST_ERROR("fake camera \"%s\": %s", description.c_str(), error ? error->message : "?");
    g_clear_error(&error);
    return nullptr;
  }
  auto* bin = static_cast<OrvikaFakeCamSource*>(
      g_object_new(orvika_fake_cam_source_get_type(), "name", name, nullptr));
  bin->state = self->state;
  gst_bin_add(GST_BIN(bin), pattern);
  GstPad* inner = gst_element_get_static_pad(pattern, "src");
  gst_element_add_pad(GST_ELEMENT(bin), gst_ghost_pad_new("src", inner));
  gst_object_unref(inner);

  // The search goes into nested bins and finds the test source itself. Its pad lies ahead of the
  // caps filter and any encoder, so a failure there appears to come from the device.
  GstElement* source = gst_bin_get_by_name(GST_BIN(bin), "src");
  GstPad* pad = gst_element_get_static_pad(source, "src");
  // The probes read the device's state on the streaming thread; states are
  // never freed, so nothing is retired.
  orvika::handover::Publish(self->state);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &orvika::test::OnFrame, self->state, nullptr);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &orvika::test::OnEvent, self->state,
                    nullptr);
  gst_object_unref(pad);
  gst_object_unref(source);
  // Counts the elements made, whether or not they are ever started.
  ++self->state->opens;
  return GST_ELEMENT(bin);
}

static void orvika_fake_cam_class_init(OrvikaFakeCamClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = orvika_fake_cam_create_element;
}

static void orvika_fake_cam_init(OrvikaFakeCam* self) {
  self->state = nullptr;
}

static GList* orvika_fake_cam_provider_probe(GstDeviceProvider*) {
  // Waits before taking the list, so a camera unplugged during the hold is already missing from
  // the result.
  orvika::test::CamRegistry::Get().WaitWhileHeld();
  GList* devices = nullptr;
  // Each probe makes new device objects, but those for one camera share its CamState.
  for (orvika::test::CamState* state : orvika::test::CamRegistry::Get().Plugged()) {
    GstCaps* caps = orvika::test::CapsOf(state->cam);
    auto* device = static_cast<OrvikaFakeCam*>(
        g_object_new(orvika_fake_cam_get_type(), "display-name", state->cam.name.c_str(),
                     "device-class", "Video/Source", "caps", caps, nullptr));
    gst_caps_unref(caps);
    device->state = state;
    devices = g_list_append(devices, device);
  }
  return devices;
}

static void orvika_fake_cam_provider_class_init(OrvikaFakeCamProviderClass* klass) {
  GstDeviceProviderClass* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
  provider_class->probe = orvika_fake_cam_provider_probe;
  gst_device_provider_class_set_static_metadata(
      provider_class, "Orvika fake cameras", "Source/Video",
      "Live test patterns standing in for webcams", "Orvika developers");
}

static void orvika_fake_cam_provider_init(OrvikaFakeCamProvider*) {}

}  // extern "C"

namespace orvika::test {

std::vector<FakeCam> DefaultFakeCams() {
  std::string long_name = "Kamera ";
  // 293 two-byte letters after 7 bytes make 300 characters in 593 bytes. The letters start at odd
  // offsets, so a cut at an even one, such as 512, splits a letter.
  for (int i = 0; i < 293; ++i)
    long_name += "\xD0\x96";  // U+0416, two bytes
  // 350 is no multiple of 4, so GStreamer by default pads the I420 luma rows to 352 bytes and the
  // 175-byte chroma rows to 176.
  return {
      FakeCam{"Fake Camera YUY2", "YUY2", 320, 240},
      FakeCam{long_name, "I420", 350, 262},
  };
}

bool RegisterFakeVideoProvider(GstPlugin* plugin, std::vector<FakeCam> cams) {
  // Set first, so that a probe right after the registration finds the cameras. Other providers
  // keep their ranks here, unlike in RegisterFakeVideoDevices.
  CamRegistry::Get().SetPlugged(std::move(cams));
  return gst_device_provider_register(plugin, kProviderName, GST_RANK_PRIMARY,
                                      orvika_fake_cam_provider_get_type());
}

// The registration happens once in a process, while the cameras are replaced at each call.
void RegisterFakeVideoDevices(std::vector<FakeCam> cams) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    gst_device_provider_register(nullptr, kProviderName, GST_RANK_PRIMARY,
                                 orvika_fake_cam_provider_get_type());
    // Listing from rank none includes the provider just registered, hence the name test. A device
    // monitor skips providers of rank none, so it finds the fake cameras alone. A provider
    // registered after this block keeps its own rank.
    GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
    for (GList* item = factories; item != nullptr; item = item->next) {
      auto* feature = GST_PLUGIN_FEATURE(item->data);
      if (g_strcmp0(gst_plugin_feature_get_name(feature), kProviderName) != 0) {
        gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
      }
    }
    gst_plugin_feature_list_free(factories);
  });
  CamRegistry::Get().SetPlugged(std::move(cams));
}

void UnplugFakeVideoDevice(const std::string& name) {
  CamRegistry::Get().Unplug(name);
}

FakeProbeHold::FakeProbeHold() {
  CamRegistry::Get().Hold(true);
}

FakeProbeHold::~FakeProbeHold() {
  Release();
}

// The destructor calls this again after an explicit release, which is harmless as the flag is just
// cleared twice. All holds share that flag, so releasing one ends the others.
void FakeProbeHold::Release() {
  CamRegistry::Get().Hold(false);
}

int FakeProbeHold::Waiting() const {
  return CamRegistry::Get().Waiting();
}

int FakeVideoDeviceOpens(const std::string& name) {
  return CamRegistry::Get().Opens(name);
}

}  // namespace orvika::test
