#pragma once
// GStreamer hands what a handler needs to its own threads through GLib's
// locks, which race checkers cannot see (GLib is not built for them). Data a
// handler on such a thread reads is published once complete, and the handler
// says it received it before reading: a release and an acquire on one atomic,
// which a checker does see. They order nothing GLib does not order already.

#include <atomic>
#include <cstdint>

namespace orvika::handover {

inline std::atomic<uint64_t> published{0};

inline void Publish() {
  published.fetch_add(1, std::memory_order_release);
}

inline void Received() {
  (void)published.load(std::memory_order_acquire);
}

}  // namespace orvika::handover
