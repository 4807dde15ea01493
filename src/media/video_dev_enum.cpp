#include "media/video_dev_enum.h"

#include "core/list_index.h"
#include "core/utf8.h"
#include "media/gst_ptr.h"
#include "media/gst_runtime.h"

namespace orvika {

namespace {

using DeviceList = std::vector<GstPtr<GstDevice>>;

// Starting the monitor makes every matching provider probe (some fill their
// list only when started); stopping it right away releases the providers'
// watch threads, since the list is not refreshed while the program runs.
DeviceList ListVideoSources() {
  InitGstreamer();
  auto monitor = Owned(gst_device_monitor_new());
  gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
  const bool started = gst_device_monitor_start(monitor.get());
  GList* devices = gst_device_monitor_get_devices(monitor.get());
  if (started)
    gst_device_monitor_stop(monitor.get());

  DeviceList list;
  for (GList* item = devices; item != nullptr; item = item->next) {
    list.push_back(Owned(GST_DEVICE(item->data)));
  }
  g_list_free(devices);
  return list;
}

std::string DisplayName(GstDevice* device) {
  GCharPtr name(gst_device_get_display_name(device));
  return name ? std::string(name.get()) : std::string();
}

}  // namespace

VideoDevEnum::VideoDevEnum() {
  for (const auto& device : ListVideoSources()) {
    names_.emplace_back(utf8::CutToCodePoints(DisplayName(device.get()), kMaxNameLength));
  }
}

const std::string& VideoDevEnum::FriendlyName(int32_t index) const {
  CheckListIndex(index, names_.size());
  return names_[static_cast<size_t>(index)];
}

std::shared_ptr<GstDevice> VideoDevEnum::Device(int32_t index) const {
  if (index < 0 || index >= Count())
    return nullptr;
  DeviceList fresh = ListVideoSources();
  if (static_cast<size_t>(index) >= fresh.size())
    return nullptr;
  return std::shared_ptr<GstDevice>(fresh[static_cast<size_t>(index)].release(), GstUnref());
}

}  // namespace orvika
