#pragma once
// The process's resident memory, for tests that bound what hostile peers cost.

namespace orvika::test {

// VmRSS of this process in KiB, 0 when it cannot be read.
long ResidentKb();

// How much resident memory a hostile peer may cost the process at most.
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed blocks in its quarantine (256 MB by default)
// and adds shadow memory, so resident memory grows far more for the same work.
inline constexpr long kMaxGrowthKb = 400 * 1024;
#elif defined(__SANITIZE_THREAD__)
// ThreadSanitizer's shadow and history memory grow with every byte touched.
inline constexpr long kMaxGrowthKb = 1024 * 1024;
#else
inline constexpr long kMaxGrowthKb = 100 * 1024;
#endif

}  // namespace orvika::test
