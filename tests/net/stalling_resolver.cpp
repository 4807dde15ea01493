// The system resolver's configuration is the whole machine's: pointing it at
// a silent DNS server would take a private mount namespace and root. So this
// test binary defines getaddrinfo() itself: libcurl's threaded resolver calls
// it from its own thread exactly as it calls glibc's, and every name outside
// ".stall.test" goes on to the next definition (glibc's, or a sanitizer's).
// Only plain atomics are shared with the stalled threads, because libcurl may
// leave them running past the end of a test and of the process.

#include "stalling_resolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace orvika::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSuffix[] = ".stall.test";
// Even a leaked stall ends some day.
constexpr auto kLongestStall = std::chrono::seconds(120);
constexpr auto kStep = std::chrono::milliseconds(5);

std::atomic<bool> g_stalling{false};
std::atomic<size_t> g_stalled{0};

bool Stalls(const char* node) {
  if (!node)
    return false;
  const size_t length = std::strlen(node);
  const size_t suffix = sizeof kSuffix - 1;
  return length > suffix && std::strcmp(node + length - suffix, kSuffix) == 0;
}

int Stall() {
  ++g_stalled;
  const Clock::time_point end = Clock::now() + kLongestStall;
  while (g_stalling.load() && Clock::now() < end)
    std::this_thread::sleep_for(kStep);
  --g_stalled;
  return EAI_AGAIN;
}

}  // namespace

StallingResolver::StallingResolver() {
  g_stalling.store(true);
}

StallingResolver::~StallingResolver() {
  Release();
}

void StallingResolver::Release() {
  g_stalling.store(false);
  const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
  while (g_stalled.load() > 0 && Clock::now() < end)
    std::this_thread::sleep_for(kStep);
}

size_t StallingResolver::Stalled() {
  return g_stalled.load();
}

bool StallingResolver::WaitForStalled(std::chrono::milliseconds timeout) {
  const Clock::time_point end = Clock::now() + timeout;
  while (g_stalled.load() == 0) {
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(kStep);
  }
  return true;
}

}  // namespace orvika::test

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
  if (orvika::test::Stalls(node))
    return orvika::test::g_stalling.load() ? orvika::test::Stall() : EAI_NONAME;
  using Next = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Next>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(node, service, hints, res);
}
