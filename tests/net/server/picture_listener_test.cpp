// The shown source's picture-changed listener, which the snapshot service
// sets and the capture and poller threads call.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "model/shown_source.h"

namespace orvika::test {
namespace {

// A replaced listener goes after the listener lock is released: what it kept
// alive (the picture hub, say) may take that lock again, from any thread, as
// it goes. Dropped under the lock, the call below would wait until the
// replacement returned.
TEST(PictureListenerTest, AReplacedListenerIsDroppedOutsideTheLock) {
  ShownSource shown;
  std::thread caller;
  bool answered = false;
  {
    const std::shared_ptr<void> kept(nullptr, [&](void*) {
      std::promise<void> called;
      std::future<void> done = called.get_future();
      caller = std::thread([&shown, called = std::move(called)]() mutable {
        shown.PictureChanged();
        called.set_value();
      });
      // Bounded, so the failing case ends rather than hangs.
      answered = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    shown.SetOnPictureChanged([kept] {});
  }
  shown.SetOnPictureChanged({});
  caller.join();
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace orvika::test
