#pragma once
// Owning smart pointers for GStreamer references, so every ref taken is
// dropped on every way out.

#include <gst/gst.h>

#include <memory>
#include <type_traits>

namespace orvika {

// Drops one reference: the mini-object types through their own unref, every
// GstObject subclass (elements, pads, buses, devices, monitors) through
// gst_object_unref.
struct GstUnref {
  template <typename T>
  void operator()(T* p) const {
    if constexpr (std::is_same_v<T, GstCaps>) {
      gst_caps_unref(p);
    } else if constexpr (std::is_same_v<T, GstSample>) {
      gst_sample_unref(p);
    } else if constexpr (std::is_same_v<T, GstBuffer>) {
      gst_buffer_unref(p);
    } else if constexpr (std::is_same_v<T, GstMessage>) {
      gst_message_unref(p);
    } else if constexpr (std::is_same_v<T, GstEvent>) {
      gst_event_unref(p);
    } else {
      gst_object_unref(p);
    }
  }
};

template <typename T>
using GstPtr = std::unique_ptr<T, GstUnref>;

// Takes over a reference returned as "transfer full".
template <typename T>
GstPtr<T> Owned(T* p) {
  return GstPtr<T>(p);
}

// Takes over a newly made GstObject whose reference may be floating
// (gst_element_factory_make, gst_parse_bin_from_description): sinking makes
// the reference ours, so a later gst_bin_add takes a reference of its own.
template <typename T>
GstPtr<T> Sunk(T* p) {
  if (p != nullptr && g_object_is_floating(p))
    gst_object_ref_sink(p);
  return GstPtr<T>(p);
}

// Frees g_malloc'd memory (strings from GStreamer getters, GError via its own).
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace orvika
