#!/usr/bin/env bash
# The window under a flood of tiny MJPEG parts from a loopback camera: the UI
# thread's longest stall and private memory over a minute
# (bench/flood/flood_bench.py).
#
#   scripts/bench_flood.sh [seconds]   (default 60; ORVIKA_EXE runs a program
#   built elsewhere, for a comparison, instead of building this tree's)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build-bench"
exe=${ORVIKA_EXE:-}
if [[ -z $exe ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIKA_BENCH=ON >/dev/null
  cmake --build "$build" --target orvika -j"$(nproc)"
  exe="$build/bin/orvika"
fi
mkdir -p "$build"
tiny="$build/bench-tiny.jpg"
[[ -f $tiny ]] || convert -size 8x8 xc:gray50 -quality 75 "$tiny"
exec python3 "$root/bench/flood/flood_bench.py" --orvika "$exe" --jpeg "$tiny" \
  --seconds "${1:-60}"
