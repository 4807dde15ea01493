#!/usr/bin/env bash
# Installs what is missing, builds Orvika in Release mode and starts it.
# Without a display it starts a virtual one (Xvfb) and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build-release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target orvika -j"$(nproc)"
exe="$build/bin/orvika"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display found; starting Orvika inside a virtual X server (Xvfb)."
  # -displayfd makes Xvfb pick a free display number and tell us which.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" &
  xvfb=$!
  read -r display <"$fifo"
  rm -f "$fifo"
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
  echo "run: Xvfb is display :$display"
  DISPLAY=":$display" "$exe"
else
  exec "$exe"
fi
