#pragma once
// The WS-Discovery messages of the finder: the Probe it sends for network
// video transmitters, and the ProbeMatches it reads back, kept only when
// they answer our probe (RelatesTo is its MessageID).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/onvif/camera_finder.h"

namespace orvika::onvif {

// Largest answer read; a datagram past it is dropped.
inline constexpr size_t kMaxProbeAnswer = size_t{64} << 10;
// Most devices one probe collects; later answers are dropped.
inline constexpr size_t kMaxProbeDevices = 256;

// "urn:uuid:" and a random version 4 UUID.
std::string NewMessageId();

std::string ProbeMessage(std::string_view message_id);

struct ProbeMatch {
  std::string endpoint;             // EndpointReference Address
  std::vector<std::string> xaddrs;  // as listed
  std::vector<std::string> scopes;  // as listed
};

// The matches of one datagram when it is a ProbeMatches relating to
// message_id; nullopt for anything else (another probe's answer, a probe
// itself, junk). Why, when not, in *error if given.
std::optional<std::vector<ProbeMatch>> ParseProbeMatches(std::string_view datagram,
                                                         std::string_view message_id,
                                                         std::string* error = nullptr);

// The camera a match describes: its first http or https XAddr, name and
// model from the "name" and "hardware" scopes (percent-decoded); nullopt
// when it lists no usable address.
std::optional<FoundCamera> CameraOfMatch(const ProbeMatch& match);

}  // namespace orvika::onvif
