#pragma once
// Turns a camera URL as the user wrote it into what the snapshot client
// connects to and the request target it puts on the wire. The URL is read as
// LocateCameraUrl reads it (core/camera_url.h).

#include <string>
#include <string_view>

namespace orvika {

struct RequestUrl {
  // The scheme as written, lower-cased; "http" when the URL names none.
  std::string scheme;
  // Credentials, host and port, as written.
  std::string authority;
  // Path and query exactly as written, starting with "/": backslashes become
  // slashes, the fragment is dropped, and only bytes that cannot stand in a
  // request line (space and controls) are percent-encoded.
  std::string target;
};

// Never fails: checking the scheme and the host is the client's job.
RequestUrl SplitRequestUrl(std::string_view url);

}  // namespace orvika
