/*
 * Times a list of callables by the steady clock inside one Google Benchmark loop and keeps each
 * one's milliseconds in its own vector. An untimed round comes first, then each completed
 * iteration reports the sum of its runs as its manual time. After the loop the vectors are reduced
 * to the counters.
 */
#include "alternating.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace orvika::bench {

namespace {

double Percentile(std::vector<double> values, double share) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  // Of four values a share of 0.5 picks index 2, the upper of the middle two; the min keeps a
  // share of 1 in range.
  return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

}  // namespace

void RunAlternating(benchmark::State& state, const std::vector<Contender>& contenders) {
  using Clock = std::chrono::steady_clock;
  const size_t n = contenders.size();
  std::vector<std::vector<double>> times(n);
  try {
    // Warm up: connections, code and allocator caches.
    for (const Contender& c : contenders)
      c.run();
    size_t turn = 0;
    for (auto _ : state) {
      double total = 0;
      for (size_t k = 0; k < n; ++k) {
        // Of three contenders, turn 1 runs 1, 2, 0.
        const size_t i = (turn + k) % n;
        const Clock::time_point start = Clock::now();
        contenders[i].run();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        times[i].push_back(ms);
        total += ms;
      }
      turn = (turn + 1) % n;
      state.SetIterationTime(total / 1000);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    state.counters[contenders[i].name + "_median_ms"] = Percentile(times[i], 0.5);
    state.counters[contenders[i].name + "_p99_ms"] = Percentile(times[i], 0.99);
  }
  if (n >= 2) {
    state.counters["ratio_median"] = Percentile(times[0], 0.5) / Percentile(times[1], 0.5);
    state.counters["ratio_p99"] = Percentile(times[0], 0.99) / Percentile(times[1], 0.99);
  }
}

}  // namespace orvika::bench
