/*
 * Checks the capture elements, then lists the devices, all on one thread; an exception from either
 * step becomes the result's error text, so done still runs.
 */
#include "media/device_scan.h"

#include <exception>
#include <utility>

#include "core/named_thread.h"
#include "media/gst_runtime.h"

namespace orvika {

DeviceScan::DeviceScan(Done done)
    : thread_(StartThread("device-scan", [done = std::move(done)] {
        Result result;
        try {
          CheckCaptureElements();  // brings GStreamer up first
          result.devices = std::make_unique<VideoDevEnum>();
        } catch (const std::exception& e) {
          result.error = e.what();
        }
        // Outside the try, so an exception from done cannot lead to a second call.
        done(std::move(result));
      })) {}

DeviceScan::~DeviceScan() {
  if (thread_.joinable())
    thread_.join();
}

}  // namespace orvika
