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

}  // namespace orvika
