#pragma once
// The lists' own error for a position that names no entry.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace orvika {

// Throws std::out_of_range "List index out of bounds (<index>)" unless
// 0 <= index < count.
inline void CheckListIndex(int32_t index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace orvika
