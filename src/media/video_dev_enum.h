#pragma once
// The local video capture devices, listed once for the whole program run:
// their count and names stay fixed, and a device number is a position in the
// system's device order.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _GstDevice GstDevice;

namespace orvika {

class VideoDevEnum {
 public:
  // Longest friendly name kept, in characters (Unicode code points).
  static constexpr size_t kMaxNameLength = 255;

  // Lists the "Video/Source" devices now. No device, or no device provider
  // at all, gives an empty list, not an error.
  VideoDevEnum();

  int32_t Count() const { return static_cast<int32_t>(names_.size()); }
  // Throws std::out_of_range "List index out of bounds (%d)".
  const std::string& FriendlyName(int32_t index) const;

  // The device at position index of a fresh enumeration. Null when index is
  // negative or not below Count(), or when the fresh list is shorter; after
  // an unplug the position may name the next device in the new order.
  std::shared_ptr<GstDevice> Device(int32_t index) const;

 private:
  std::vector<std::string> names_;
};

}  // namespace orvika
