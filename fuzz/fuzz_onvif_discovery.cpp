// Reading a WS-Discovery datagram as an answer to our probe, as any host on
// the network may send one. Whatever the bytes: no crash, and what comes out
// holds: a camera's address is an http or https URL without credentials,
// the count of matches stays within what the datagram can hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "core/camera_url.h"
#include "fuzz_support.h"
#include "net/onvif/discovery_messages.h"

// The seeds answer this MessageID.
constexpr char kMessageId[] = "urn:uuid:00000000-0000-4000-8000-000000000000";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto matches = orvika::onvif::ParseProbeMatches(bytes, kMessageId);
  if (!matches)
    return 0;
  FUZZ_CHECK(size <= orvika::onvif::kMaxProbeAnswer, "a datagram over the limit was read");
  FUZZ_CHECK(matches->size() <= size / 10, "more matches than the bytes can hold");
  for (const auto& match : *matches) {
    const auto camera = orvika::onvif::CameraOfMatch(match);
    if (!camera)
      continue;
    const std::string& url = camera->device_url;
    FUZZ_CHECK(orvika::ascii::StartsWithNoCase(url, "http://") ||
                   orvika::ascii::StartsWithNoCase(url, "https://"),
               "device address not http: " + orvika::fuzz::Show(url));
    const orvika::CameraUrl parsed = orvika::ParseCameraUrl(url);
    FUZZ_CHECK(!parsed.has_credentials, "device address with credentials");
    FUZZ_CHECK(parsed.host == camera->host, "host differs from the address's");
  }
  return 0;
}
