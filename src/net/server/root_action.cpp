/*
 * Walks the query of a request for "/" pair by pair, as views into the target with nothing copied
 * or decoded, until an "action=" pair decides.
 */
#include "net/server/root_action.h"

namespace orvika {

RootAction RootActionOf(std::string_view document, std::string_view target) {
  const size_t mark = target.find('?');
  if (document != "/" || mark == std::string_view::npos)
    return RootAction::kNone;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    constexpr std::string_view kKey = "action=";
    if (pair.substr(0, kKey.size()) != kKey)
      continue;
    const std::string_view value = pair.substr(kKey.size());
    if (value == "snapshot")
      return RootAction::kSnapshot;
    if (value == "stream")
      return RootAction::kStream;
    // The first action settles it: "/?action=x&action=stream" ends here, while
    // "/?a=1&action=stream" skips "a=1" and gives kStream.
    return RootAction::kNone;
  }
  return RootAction::kNone;
}

}  // namespace orvika
