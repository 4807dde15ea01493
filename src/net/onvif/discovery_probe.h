#pragma once
// Sends a WS-Discovery probe and collects the answers: multicast to
// 239.255.255.250:3702 from every IPv4 interface that is up and can
// multicast (the loopback only when there is no other, as in a network
// namespace of the tests), or unicast to one address's port 3702. Answers
// are matched to the probe's MessageID, bounded in size and count, and each
// device is reported once.

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/camera_client.h"
#include "net/onvif/camera_finder.h"

namespace orvika::onvif {

inline constexpr uint16_t kDiscoveryPort = 3702;

// The IPv4 addresses of the interfaces a multicast probe goes out on.
std::vector<in_addr> MulticastInterfaces();

struct ProbeResult {
  size_t devices = 0;  // reported
  std::string error;   // why nothing could be sent, if so
};

// Probes until wait has passed or control is aborted (its wake event is
// watched); found is called once per device. With a unicast destination,
// ends as soon as one device has answered.
ProbeResult RunMulticastProbe(std::chrono::milliseconds wait, FetchControl& control,
                              const std::function<void(const FoundCamera&)>& found);
ProbeResult RunUnicastProbe(const in_addr& destination, std::chrono::milliseconds wait,
                            FetchControl& control,
                            const std::function<void(const FoundCamera&)>& found);

}  // namespace orvika::onvif
