#!/usr/bin/env bash
# Builds the Debian package of the build and checks it: its contents (the
# same files as an install under /usr, owned by root), its control fields
# with the libraries found by dpkg-shlibdeps (in the program and in its
# camera client plugin, which links libcurl and OpenSSL) and the run-time
# plugins no scan can see, a stripped program that answers --version, and a
# copy unpacked outside the build that finds its delivered files and loads
# its plugin. lintian reports neither an error nor a warning.
#
# Usage: package_test.sh CPACK BUILD_DIR PROBE APP_ID "NAME VERSION"
set -euo pipefail

cpack=$1
build=$2
probe=$3
app_id=$4
expected_version=$5

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
shopt -s nullglob
debs=("$tmp"/out/orvika_*.deb)
if ((${#debs[@]} != 1)); then
  ls -R "$tmp/out" >&2
  echo "FAIL: expected one orvika_*.deb, found ${#debs[@]}" >&2
  exit 1
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[[ $(basename "$deb") == orvika_*_"$arch".deb ]] || fail "package name $(basename "$deb")"

# Contents: every file, root-owned, under /usr.
icons=""
for size in 16 22 24 32 48 64 128 256; do
  icons+="./usr/share/icons/hicolor/${size}x${size}/apps/orvika.png"$'\n'
done
expected=$(LC_ALL=C sort <<EOF_FILES
./usr/bin/orvika
./usr/lib/orvika/plugins/liborvika_camera_client.so
./usr/share/applications/orvika.desktop
./usr/share/doc/orvika/changelog.Debian.gz
./usr/share/doc/orvika/copyright
${icons}./usr/share/icons/hicolor/scalable/apps/orvika.svg
./usr/share/lintian/overrides/orvika
./usr/share/man/man1/orvika.1.gz
./usr/share/metainfo/$app_id.metainfo.xml
./usr/share/orvika/install.html
./usr/share/orvika/install_en.html
./usr/share/orvika/orvika.lng
EOF_FILES
)
contents=$(dpkg-deb --contents "$deb")
actual=$(awk '$1 !~ /^d/ {print $6}' <<<"$contents" | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
  fail "package files differ from the expected set:"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi
awk '$2 != "root/root" {print}' <<<"$contents" | grep . >&2 && fail "files not owned by root"
awk '$1 ~ /^-/ && $6 == "./usr/bin/orvika" && $1 != "-rwxr-xr-x" {print}' <<<"$contents" |
  grep . >&2 && fail "the program is not mode 0755"

# Control fields.
info=$(dpkg-deb --field "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == orvika ]] || fail "Package: $(field Package)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Version) == "${expected_version#* }"-* ]] ||
  fail "Version $(field Version) is not ${expected_version#* }-<release>"
depends=$(field Depends)
# Split "a (>= 1), b | c" into one package name per line.
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | grep .)
# From the scan (libraries the program or its plugin links) and by hand.
for pkg in libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libturbojpeg0 \
  libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libssl3 libstdc++6 libc6 \
  qt6-qpa-plugins gstreamer1.0-plugins-base gstreamer1.0-plugins-good; do
  grep -qxF "$pkg" <<<"$names" || fail "Depends lacks $pkg: $depends"
done
grep -q '(>= ' <<<"$depends" || fail "Depends carries no versions from the library scan: $depends"
for f in Maintainer Description Section Homepage Installed-Size; do
  grep -q "^$f: ." <<<"$info" || fail "control field $f is missing"
done
# Qt's own texts in the user's language; native Wayland's plugin.
grep -qw 'qt6-translations-l10n' <<<"$(field Recommends)" ||
  fail "Recommends lacks qt6-translations-l10n: $(field Recommends)"
grep -qw 'qt6-wayland' <<<"$(field Suggests)" || fail "Suggests lacks qt6-wayland: $(field Suggests)"

# Unpacked outside the build: a stripped program that answers and finds its
# delivered files in /usr/share/orvika's counterpart.
root=$tmp/root
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/orvika
file "$exe" | grep -q ', stripped' || fail "the packaged program is not stripped"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$exe" --version 2>&1) ||
  fail "the packaged program's --version failed: $out"
[[ $out == "$expected_version" ]] || fail "the packaged --version said '$out'"
if readelf -d "$exe" | grep -qE 'R(UN)?PATH'; then
  fail "the packaged program carries an rpath"
fi
probed=$("$probe" "$exe")
grep -qxF "lng=$root/usr/share/orvika/orvika.lng" <<<"$probed" ||
  fail "the unpacked program does not find its language file"
grep -qxF "camera_client=$root/usr/lib/orvika/plugins/liborvika_camera_client.so" <<<"$probed" ||
  fail "the unpacked program does not find its camera client: $probed"
grep -qxF "camera_client_loads=yes" <<<"$probed" || fail "the packaged camera client: $probed"

# Every library line of Depends is the scan's own (dpkg-shlibdeps over the
# program and its plugin, versions included); by hand come only what the
# program loads without linking, and libcurl's floor for the options the
# camera client sets (7.87), which no symbol scan sees.
mkdir -p "$tmp/scan/debian"
: >"$tmp/scan/debian/control"
scanned=$(cd "$tmp/scan" && dpkg-shlibdeps -O "$exe" \
  "$root/usr/lib/orvika/plugins/liborvika_camera_client.so" 2>"$tmp/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || true
[[ -n $scanned ]] || fail "dpkg-shlibdeps found nothing: $(cat "$tmp/shlibdeps.log")"
split() { tr ',' '\n' <<<"$1" | sed 's/^ *//; s/ *$//' | grep . | LC_ALL=C sort; }
by_hand="qt6-qpa-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libcurl4 (>= 7.87)"
if [[ $(split "$depends") != $(split "$scanned, $by_hand") ]]; then
  fail "Depends is not the scan plus the run-time plugins:"
  diff <(split "$scanned, $by_hand") <(split "$depends") >&2 || true
fi
desktop-file-validate "$root/usr/share/applications/orvika.desktop" ||
  fail "desktop-file-validate rejects the packaged entry"

# The changelog names the package's own version.
changelog=$(zcat "$root/usr/share/doc/orvika/changelog.Debian.gz")
[[ $(head -1 <<<"$changelog") == "orvika ($(field Version)) "* ]] ||
  fail "the changelog's first entry is not version $(field Version): $(head -1 <<<"$changelog")"
# Neither errors nor warnings (lintian refuses nothing for running as root
# when told so).
if ! lint=$(lintian --allow-root --fail-on error,warning "$deb" 2>&1); then
  echo "$lint" >&2
  fail "lintian reports errors or warnings"
fi

if ((failures > 0)); then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: $(basename "$deb") holds the installed copy, depends on what it loads"
