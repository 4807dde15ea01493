#!/usr/bin/env bash
# Renders the theme icon's PNG sizes from its SVG (the one drawing of the
# icon). Run after editing data/icons/hicolor/scalable/apps/orvika.svg and
# commit the PNGs; the build uses them as they are. Needs rsvg-convert
# (package librsvg2-bin).
set -euo pipefail
icons=$(cd "$(dirname "$0")/../data/icons/hicolor" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$icons/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$icons/scalable/apps/orvika.svg" \
    -o "$icons/${size}x${size}/apps/orvika.png"
done
