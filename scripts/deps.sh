#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Orvika need.
# Only what is missing is installed; apt-get update runs only then.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make pkg-config
  qt6-base-dev qt6-qpa-plugins
  # Qt's X11 connection, for the startup notification
  libxcb1-dev
  # Qt's own texts (standard buttons, edit menus) in the chosen language
  qt6-translations-l10n
  libturbojpeg0-dev libjpeg62-turbo-dev libcurl4-openssl-dev libssl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # what a typical desktop has too: more plugins change what GLib and the
  # sanitizers see, so every run sees them
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
  libasio-dev
  # tests and benchmarks; the formatting check
  libgtest-dev libbenchmark-dev desktop-file-utils clang-format
  # the fuzz targets: clang and libFuzzer's runtime
  clang-14 libclang-rt-14-dev
  # the Debian package (cpack's library scan) and the checks of what is
  # installed: AppStream file, man page, icons
  dpkg-dev file appstream man-db groff-base lintian
  # a real RTSP camera in the tests; GLib's TLS for rtsps cameras
  libgstrtspserver-1.0-dev gstreamer1.0-rtsp glib-networking libgnutls28-dev
  # a display for run.sh on a headless machine, and fonts for Qt
  xvfb fonts-dejavu-core
  # end-to-end runs: window manager, tray host, input, window and screen tools
  openbox trayer xdotool x11-utils imagemagick python3
  # a window manager that guards the focus and follows the startup
  # notification, for the focus a second start hands over
  metacity
  # a Wayland session in the end-to-end runs: headless Weston with XWayland,
  # and Qt's Wayland plugin for a native Wayland run
  weston xwayland qt6-wayland
  # real clients of the live stream in the end-to-end runs: a player and a browser
  ffmpeg chromium
  # a real MJPEG camera without a device (its "NO SIGNAL" picture)
  ustreamer
  # a real web server's Digest and Basic checks for the camera client; the
  # system calls of a writer of the known cameras file
  lighttpd strace
  # the README's cache in front of the snapshot server, run by the server tests
  nginx-light
  # the camera client on a real libcurl whose TLS library is not OpenSSL
  libcurl3-gnutls
  # the camera finder's XML reader (the fake ONVIF camera's too); a real ONVIF
  # client to check the fake with (onvif-util); network namespaces for
  # multicast on loopback
  libexpat1-dev onvif-tools iproute2 util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
