/*
 * Sorts a camera index into a kind by its sign, the list's bounds and the URL, and gives kinds
 * printable names.
 */
#include "model/source.h"

#include "media/rtsp_url.h"

namespace orvika {

Source ResolveSource(int32_t index, const std::vector<std::string>& urls) {
  if (index < 0)
    return {SourceKind::kLocalDevice, index};
  // Negatives have already returned, so the cast keeps the value; with two URLs, index 2 yields
  // kNothing.
  const auto at = static_cast<size_t>(index);
  if (at >= urls.size())
    return {SourceKind::kNothing, index};
  return {IsRtspUrl(urls[at]) ? SourceKind::kRtspCamera : SourceKind::kNetworkCamera, index};
}

const char* SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kNothing:
      return "nothing";
    case SourceKind::kNetworkCamera:
      return "network camera";
    case SourceKind::kRtspCamera:
      return "RTSP camera";
    case SourceKind::kLocalDevice:
      return "local device";
  }
  // Reached only by a value that is no enumerator.
  return "?";
}

}  // namespace orvika
