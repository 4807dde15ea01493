#pragma once
// What the window shows, as a kind rather than a bare number: the session
// resolves the current index against the camera list once, at each switch,
// and everyone else reads the kind.

#include <cstdint>
#include <string>
#include <vector>

namespace orvika {

enum class SourceKind : uint8_t {
  kNothing,        // the index names no camera: ticks show the error, nobody is asked
  kNetworkCamera,  // an http(s) camera: snapshots, or an MJPEG stream, through the poller
  kRtspCamera,     // an rtsp(s) camera: live through the capture graph
  kLocalDevice,    // a capture device: live through the capture graph
};

struct Source {
  SourceKind kind = SourceKind::kNothing;
  // GetCurrentCam: n >= 0 camera n of the list, n < 0 local device ~n.
  int32_t index = 0;

  // Pictures come from the capture graph rather than from the poller.
  bool Live() const { return kind == SourceKind::kRtspCamera || kind == SourceKind::kLocalDevice; }
  bool operator==(const Source&) const = default;
};

// The source index names in a list of camera URLs.
Source ResolveSource(int32_t index, const std::vector<std::string>& urls);

const char* SourceKindName(SourceKind kind);

}  // namespace orvika
