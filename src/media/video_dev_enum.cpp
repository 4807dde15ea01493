#include "media/video_dev_enum.h"

#include <cstdio>
#include <stdexcept>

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

// Cuts after max_chars code points, never inside a UTF-8 sequence.
std::string CutToCodePoints(std::string text, size_t max_chars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (continuation)
      continue;
    if (chars == max_chars) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}

std::string DisplayName(GstDevice* device) {
  GCharPtr name(gst_device_get_display_name(device));
  return name ? std::string(name.get()) : std::string();
}

}  // namespace

VideoDevEnum::VideoDevEnum() {
  for (const auto& device : ListVideoSources()) {
    names_.push_back(CutToCodePoints(DisplayName(device.get()), kMaxNameLength));
  }
}

const std::string& VideoDevEnum::FriendlyName(int32_t index) const {
  if (index < 0 || index >= Count()) {
    char text[64];
    std::snprintf(text, sizeof text, "List index out of bounds (%d)", static_cast<int>(index));
    throw std::out_of_range(text);
  }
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
