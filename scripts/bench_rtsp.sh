#!/usr/bin/env bash
# CPU and private memory of Orvika showing a 1080p30 H.264 RTSP camera in a
# 640x360 panel, beside a bare `gst-launch-1.0 rtspsrc ! decodebin !
# videoscale ! video/x-raw,width=640,height=360 ! videoconvert ! ximagesink`
# showing the same picture, the same pipeline into fakesink (showing
# nothing) and mpv when installed, on the same stream, alternating round by
# round.
#
#   scripts/bench_rtsp.sh [rounds] [WIDTHxHEIGHT] [fps] [speed] [baseline orvika]
#   (defaults 3 1920x1080 30 0, no baseline)
# A speed above 0 scrolls the picture that many pixels a frame, as a real
# scene changes every frame. A baseline is another build of orvika, measured
# in turn with this one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"

# The comparison's peers (gst-launch-1.0 and its X window sink); installed
# here, they are not needed otherwise.
if ! command -v gst-launch-1.0 >/dev/null || ! gst-inspect-1.0 ximagesink >/dev/null 2>&1; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    gstreamer1.0-tools gstreamer1.0-x
fi

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIKA_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvika orvika_fake_rtsp_server
exec python3 "$root/bench/rtsp/rtsp_bench.py" "$build/bin/orvika" \
  "$build/tests/e2e/orvika_fake_rtsp_server" "${1:-3}" "${2:-1920x1080}" "${3:-30}" "${4:-0}" \
  ${5:+"$5"}
