#pragma once
// The addresses that NVRs and home-automation panels are set up with for
// small camera servers: "/?action=snapshot" and "/?action=stream".

#include <string_view>

namespace orvika {

enum class RootAction { kNone, kSnapshot, kStream };

// What a request for document asks with the query of target: kNone unless
// the document is "/" and the query's first "action" is "snapshot" or
// "stream", exactly.
RootAction RootActionOf(std::string_view document, std::string_view target);

}  // namespace orvika
