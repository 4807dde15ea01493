#pragma once
// Measures our code and its bare counterpart in turn, run by run, inside one
// benchmark: on a busy machine a burst of load then falls on both alike,
// which separate benchmarks a second apart cannot promise.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace orvika::bench {

struct Contender {
  std::string name;           // counter prefix: "ours", "bare", ...
  std::function<void()> run;  // one run; throws std::exception on failure
};

// Each iteration runs every contender once, the order turning round from one
// iteration to the next. Sets <name>_median_ms and <name>_p99_ms for every
// contender, and ratio_median and ratio_p99 of the first to the second.
void RunAlternating(benchmark::State& state, const std::vector<Contender>& contenders);

}  // namespace orvika::bench
