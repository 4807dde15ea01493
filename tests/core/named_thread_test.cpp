// Threads started through StartThread carry their name in the kernel (what
// top -H and gdb show) and in the log's label.

#include "core/named_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace orvika {
namespace {

std::string KernelName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(NamedThread, TheKernelAndTheLogKnowItsName) {
  struct Case {
    std::string given, kernel;
  } cases[] = {
      {"poller", "poller"},
      // The kernel keeps 15 bytes; a longer name is cut, never refused.
      {"server-worker-12", "server-worker-1"},
  };
  for (const Case& c : cases) {
    std::string kernel, label;
    StartThread(c.given, [&] {
      kernel = KernelName();
      label = ThisThreadName();
    }).join();
    EXPECT_EQ(kernel, c.kernel);
    EXPECT_EQ(label, c.given);
  }
}

TEST(NamedThread, ALabelLeavesTheKernelNameAlone) {
  std::string kernel_before, kernel_after, label;
  StartThread("first", [&] {
    kernel_before = KernelName();
    LabelThisThread("ui");
    kernel_after = KernelName();
    label = ThisThreadName();
  }).join();
  EXPECT_EQ(kernel_after, kernel_before);
  EXPECT_EQ(label, "ui");
}

TEST(NamedThread, AThreadOfOthersShowsItsKernelName) {
  std::string label;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "gst-stream");
    label = ThisThreadName();
  }).join();
  EXPECT_EQ(label, "gst-stream");
}

}  // namespace
}  // namespace orvika
