#pragma once
// GStreamer hands what a handler needs to its own threads, and takes it back,
// through GLib's locks and thread pools, which ThreadSanitizer cannot see (GLib
// is not built for it). These calls tell it about each such hand-over of one
// piece of data, named by its address: they order nothing GLib does not order
// already, and outside a ThreadSanitizer build they are nothing at all.
//
// The owner calls Publish(data) once data is complete, before registering the
// handler that reads it; each handler call holds a Use(data) while it touches
// data; the owner calls Retire(data) once GStreamer can no longer call the
// handler (its thread stopped, the handler removed), before data goes. Writes
// to data outside these edges are still seen as races.

#if defined(__SANITIZE_THREAD__)
#define ORVIKA_TSAN_HANDOVER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIKA_TSAN_HANDOVER 1
#endif
#endif

#ifdef ORVIKA_TSAN_HANDOVER
#include <sanitizer/tsan_interface.h>
#endif

namespace orvika::handover {

#ifdef ORVIKA_TSAN_HANDOVER
inline void Release(const void* data) {
  __tsan_release(const_cast<void*>(data));
}
inline void Acquire(const void* data) {
  __tsan_acquire(const_cast<void*>(data));
}
#else
inline void Release(const void*) {}
inline void Acquire(const void*) {}
#endif

// The owner's thread: what it wrote so far reaches the handler calls.
inline void Publish(const void* data) {
  Release(data);
}

// The owner's thread: what every handler call did reaches the owner.
inline void Retire(const void* data) {
  Acquire(data);
}

// A handler call on a GStreamer thread, from its start to its return; data
// may be null (a handler given nothing).
class Use {
 public:
  explicit Use(const void* data) : data_(data) {
    if (data_ != nullptr)
      Acquire(data_);
  }
  ~Use() {
    if (data_ != nullptr)
      Release(data_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

 private:
  const void* data_;
};

}  // namespace orvika::handover
