#pragma once
// Brings GStreamer up and lists the local capture devices on a thread of its
// own, so the window never waits for the plugin registry (rebuilt after every
// plugin change, a second or more) or for the device providers' probes.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "media/video_dev_enum.h"

namespace orvika {

class DeviceScan {
 public:
  struct Result {
    // The devices, listed once for the run; null when error is set.
    std::unique_ptr<VideoDevEnum> devices;
    // Why no local device can ever be shown: GStreamer did not start, or an
    // element every capture pipeline needs is missing (CheckCaptureElements).
    std::string error;
  };
  // Runs on the scan's thread once it is done; it must not block (post the
  // result to the thread that owns it).
  using Done = std::function<void(Result)>;

  explicit DeviceScan(Done done);
  // Waits for the scan to end.
  ~DeviceScan();
  DeviceScan(const DeviceScan&) = delete;
  DeviceScan& operator=(const DeviceScan&) = delete;

 private:
  std::thread thread_;
};

}  // namespace orvika
