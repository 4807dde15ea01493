#pragma once
// Host names under ".stall.test" whose lookup never answers, for bounding the
// wait on a stuck system resolver.

#include <chrono>
#include <cstddef>

namespace orvika::test {

// While one exists, getaddrinfo() blocks for every name under ".stall.test"
// until Release(); then those lookups fail ("temporary failure"). Other names
// resolve as usual. One at a time.
class StallingResolver {
 public:
  StallingResolver();
  ~StallingResolver();  // Release()
  StallingResolver(const StallingResolver&) = delete;
  StallingResolver& operator=(const StallingResolver&) = delete;

  // Lets the stalled lookups, and every later one, fail; waits for them to leave.
  void Release();

  // Lookups blocked right now.
  static size_t Stalled();
  // Waits until at least one lookup is blocked; false when timeout passes first.
  static bool WaitForStalled(std::chrono::milliseconds timeout = std::chrono::seconds(20));
};

}  // namespace orvika::test
