#include "media/gst_runtime.h"

#include <stdexcept>
#include <string>

#include "media/gst_ptr.h"

namespace orvika {

void InitGstreamer() {
  if (gst_is_initialized())
    return;
  GError* raw = nullptr;
  // gst_init_check serialises concurrent callers itself.
  if (!gst_init_check(nullptr, nullptr, &raw)) {
    GErrorPtr error(raw);
    throw std::runtime_error(std::string("GStreamer could not start: ") +
                             (error ? error->message : "unknown error"));
  }
}

void CheckCaptureElements() {
  InitGstreamer();
  // The JPEG decoder is not here: only a JPEG-only device needs it, and such
  // a device fails its own start without it.
  std::string missing;
  for (const char* factory : {"videoconvert", "appsink"}) {
    // Made, not just looked up: a listed plugin may still fail to load.
    if (!Sunk(gst_element_factory_make(factory, nullptr)))
      missing += missing.empty() ? factory : std::string(", ") + factory;
  }
  if (!missing.empty()) {
    throw std::runtime_error(
        "The SampleGrabber Filter is not available on this system.\n"
        "Missing GStreamer elements: " +
        missing + ".");
  }
}

}  // namespace orvika
