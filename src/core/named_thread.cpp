#include "core/named_thread.h"

#include <pthread.h>

namespace orvika {
namespace {

constexpr size_t kKernelNameMax = 15;

std::string& Label() {
  thread_local std::string label;
  return label;
}

}  // namespace

void NameThisThread(std::string_view name) {
  LabelThisThread(name);
  const std::string kernel_name(name.substr(0, kKernelNameMax));
  // Only a diagnostic: a refused name leaves the thread as it was.
  (void)pthread_setname_np(pthread_self(), kernel_name.c_str());
}

void LabelThisThread(std::string_view name) {
  Label().assign(name);
}

const std::string& ThisThreadName() {
  std::string& label = Label();
  if (label.empty()) {
    // A thread we did not start (Qt's, GStreamer's): what the kernel calls it.
    char name[kKernelNameMax + 1] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0)
      label = name;
    if (label.empty())
      label = "?";
  }
  return label;
}

}  // namespace orvika
