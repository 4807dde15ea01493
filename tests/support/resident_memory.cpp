/*
 * Finds the VmRSS line in Linux's /proc/self/status; stol skips the blanks before the number and
 * ignores the unit.
 */
#include "resident_memory.h"

#include <fstream>
#include <string>

namespace orvika::test {

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace orvika::test
