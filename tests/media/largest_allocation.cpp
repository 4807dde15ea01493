#include "largest_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace orvika::test {

namespace {

std::atomic<size_t> largest{0};

void* Allocate(size_t size) {
  size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}

}  // namespace

void ResetLargestAllocation() {
  largest = 0;
}
size_t LargestAllocation() {
  return largest;
}

}  // namespace orvika::test

// Every plain new and delete of the test binary goes through malloc and free,
// so the pair always matches, with or without a sanitizer.
void* operator new(size_t size) {
  return orvika::test::Allocate(size);
}
void* operator new[](size_t size) {
  return orvika::test::Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
