// The fake capture devices as a GStreamer plugin, for runs of the real program
// with GST_PLUGIN_PATH pointing at it. ORVIKA_FAKE_CAMS=N (default 2, at most
// 4) sets how many devices it reports; only this plugin reads that variable.

// GST_PLUGIN_DEFINE names the package the plugin belongs to through PACKAGE.
#define PACKAGE "orvika"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "fake_video_devices.h"

namespace {

std::vector<orvika::test::FakeCam> CamsFromEnvironment() {
  // Solid colours after the first, so a screenshot tells the devices apart.
  const std::vector<orvika::test::FakeCam> table = {
      {"Orvika Fake Camera 1", "YUY2", 320, 240, "smpte"},
      {"Orvika Fake Camera 2", "I420", 640, 480, "red"},
      {"Orvika Fake Camera 3", "YUY2", 160, 120, "green"},
      {"Orvika Fake Camera 4", "I420", 320, 240, "blue"},
  };
  size_t count = 2;
  if (const char* value = std::getenv("ORVIKA_FAKE_CAMS")) {
    char* end = nullptr;
    const long parsed = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && parsed >= 0) {
      count = std::min(static_cast<size_t>(parsed), table.size());
    }
  }
  return {table.begin(), table.begin() + static_cast<std::ptrdiff_t>(count)};
}

gboolean PluginInit(GstPlugin* plugin) {
  return orvika::test::RegisterFakeVideoProvider(plugin, CamsFromEnvironment());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, orvikafakecams,
                  "Fake video capture devices for Orvika's tests", PluginInit, "1.0",
                  GST_LICENSE_UNKNOWN, "Orvika", "https://orvika.example.org/")
