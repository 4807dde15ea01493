#!/usr/bin/env bash
# CPU and private memory of Orvika showing a 1080p30 H.264 RTSP camera, beside
# a bare `gst-launch-1.0 rtspsrc ! decodebin ! videoconvert ! fakesink` (and
# mpv when installed) on the same stream, alternating round by round.
#
#   scripts/bench_rtsp.sh [rounds] [WIDTHxHEIGHT] [fps] [speed]   (defaults 3 1920x1080 30 0)
# A speed above 0 scrolls the picture that many pixels a frame, as a real
# scene changes every frame.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"

# The comparison's peer; installed here, it is not needed otherwise.
if ! command -v gst-launch-1.0 >/dev/null; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    gstreamer1.0-tools
fi

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIKA_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvika orvika_fake_rtsp_server
exec python3 "$root/bench/rtsp/rtsp_bench.py" "$build/bin/orvika" \
  "$build/tests/e2e/orvika_fake_rtsp_server" "${1:-3}" "${2:-1920x1080}" "${3:-30}" "${4:-0}"
