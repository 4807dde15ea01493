#!/usr/bin/env bash
# Start-up time, private memory (anonymous and library pages, and the peak
# while pictures decode) and UI-thread stalls of Orvika beside a minimal Qt
# window, alternating on one Xvfb (bench/startup/startup_bench.py).
#
#   scripts/bench_startup.sh [runs] [sessions] [panel WxH] [baseline orvika] [--breakdown]
#   (defaults 5 3 320x240, no baseline)
# A baseline is another build of orvika (say, of the commit before a change),
# measured in turn with this one; --breakdown lists the private pages per mapping.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIKA_BENCH=ON >/dev/null
cmake --build "$build" --target startup_bench_tools -j"$(nproc)"
picture="$build/bench-1080p.jpg"
if [[ ! -f $picture ]]; then
  convert -size 1920x1080 plasma:fractal -attenuate 0.2 +noise Gaussian -quality 85 "$picture"
fi
extra=()
if [[ -n ${4:-} && ${4} != --breakdown ]]; then
  extra+=(--baseline "$4")
fi
for arg in "$@"; do
  [[ $arg == --breakdown ]] && extra+=(--breakdown)
done
exec python3 "$root/bench/startup/startup_bench.py" --orvika "$build/bin/orvika" \
  --peer "$build/bench/startup/minimal_window" --watch "$build/bench/startup/map_watch" \
  --plugins "$build/bin/gst-plugins" --jpeg "$picture" --runs "${1:-5}" --sessions "${2:-3}" \
  --panel "${3:-320x240}" "${extra[@]}"
