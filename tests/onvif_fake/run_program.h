#pragma once
// Runs a program with some text on its stdin and collects what it writes
// (stdout and stderr together), killing it when it takes too long.

#include <chrono>
#include <string>
#include <vector>

namespace orvika::test {

struct ProgramRun {
  int exit_code = -1;  // -1: killed by a signal or the time limit
  bool timed_out = false;
  std::string output;
};

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input,
                      std::chrono::seconds limit);

}  // namespace orvika::test
