#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every one of them. Each measures
# our code and the bare library calls beside it in turn and prints the median
# and 99th percentile of both and their ratio (ours / bare).
# Arguments go to every benchmark binary (for example --benchmark_filter=1920).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIKA_BENCH=ON >/dev/null
cmake --build "$build" --target benchmarks -j"$(nproc)"

results="$build/bench-results.txt"
: >"$results"
status=0
for bench in "$build"/bench/*_bench; do
  [[ -x $bench ]] || continue
  echo "== $(basename "$bench")" | tee -a "$results"
  "$bench" --benchmark_counters_tabular=true "$@" 2>&1 | tee -a "$results" || status=1
  echo | tee -a "$results"
done
# Start-up, memory and UI stalls of the real program beside a minimal Qt window.
echo "== startup_bench" | tee -a "$results"
"$root/scripts/bench_startup.sh" 5 3 2>&1 | tee -a "$results" || status=1

echo "figures saved in $results"
exit $status
