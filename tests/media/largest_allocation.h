#pragma once
// Watches the sizes handed to operator new, so a test can show that some
// input never led to a big allocation.

#include <cstddef>

namespace orvika::test {

void ResetLargestAllocation();
// The largest single request since the last reset, in bytes.
size_t LargestAllocation();

}  // namespace orvika::test
