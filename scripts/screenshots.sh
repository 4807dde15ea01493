#!/usr/bin/env bash
# Re-makes the README's screenshots (docs/screenshots/*.png) on a private X
# server: installs what is missing, builds the program and the fake camera,
# and runs scripts/screenshots.py.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# ORVIKA_BUILD reuses a configured build folder (one with the tests).
build=${ORVIKA_BUILD:-$root/build-shots}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
[[ -f $build/CMakeCache.txt ]] ||
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIKA_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvika orvika_fake_camera_server gstorvikafakecams
python3 "$root/scripts/screenshots.py" --orvika "$build/bin/orvika" \
  --plugins "$build/bin/gst-plugins" \
  --camera-server "$build/tests/e2e/orvika_fake_camera_server" \
  --out "$root/docs/screenshots"
