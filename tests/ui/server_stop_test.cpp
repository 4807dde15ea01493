// Switching the server off while a request is still being answered: the
// wait for it runs with the UI thread's events still flowing, and the
// outcome is the one a blocking wait gives.

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http_get.h"
#include "net/server/http_server.h"
#include "ui/events_flowing.h"
#include "ui_fixture.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;

// A handler that answers only once released (or after 20 s, so nothing hangs).
class HeldHandler {
 public:
  CommandHandler Handler() {
    return [this](const HttpRequest&, SendReply send) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      released_.wait_for(lock, 20s, [this] { return released_flag_; });
      send(HttpReply{});
    };
  }
  bool Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_flag_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool entered_ = false;
  bool released_flag_ = false;
};

struct BusyServer {
  explicit BusyServer(HeldHandler& handler, std::chrono::milliseconds stop_timeout) {
    ServerLimits limits;
    limits.stop_timeout = stop_timeout;
    server = std::make_unique<HttpServer>(handler.Handler(), limits);
    server->SetWaitRunner(&RunWhileEventsFlow);
    server->SetDefaultPort(0);
    server->SetBroadcasting(true);
    client = std::thread([port = server->LocalPort()] { HttpGet(port, "/image1.jpg"); });
    EXPECT_TRUE(WaitUntil([&] { return handler.Entered(); }));
  }
  ~BusyServer() { client.join(); }

  std::unique_ptr<HttpServer> server;
  std::thread client;
};

// The answer is released by a timer of the UI thread: only a stop whose wait
// lets the timer run ends in time.
TEST(ServerStopTest, StopWaitsWithTheUiThreadsEventsFlowing) {
  HeldHandler handler;
  BusyServer busy(handler, 15s);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3)
      handler.Release();
  });
  timer.start(10);
  EXPECT_NO_THROW(busy.server->SetBroadcasting(false));
  EXPECT_GE(ticks, 3);
  EXPECT_FALSE(busy.server->IsBroadcasting());
  handler.Release();
}

// A request that outlasts the stop's time-out: the stop still fails with the
// time-out's error and leaves the server off, events flowing meanwhile.
TEST(ServerStopTest, StopThatTimesOutStillThrowsAndLeavesTheServerOff) {
  HeldHandler handler;
  BusyServer busy(handler, 300ms);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  try {
    busy.server->SetBroadcasting(false);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Terminate Thread Timeout");
  }
  EXPECT_GT(ticks, 0);
  EXPECT_FALSE(busy.server->IsBroadcasting());
  handler.Release();
  // The stopped server can start again once the request has ended.
  EXPECT_NO_THROW(busy.server->SetBroadcasting(true));
}

TEST(ServerStopTest, WaitsErrorIsRethrownOnTheCallingThread) {
  EXPECT_THROW(RunWhileEventsFlow([] { throw std::runtime_error("stop failed"); }),
               std::runtime_error);
  bool ran = false;
  RunWhileEventsFlow([&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace orvika::test
