#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: the
# program, its delivered files where the program looks for them, the desktop
# entry and the icon, and nothing else (no test programs, no fake plugins).
# Then checks, through a probe built on the program's own code, that the
# installed copy finds those files and keeps its settings per user when its
# folder cannot be written.
#
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR PROBE
set -euo pipefail

cmake=$1
build=$2
src=$3
probe=$4

tmp=$(mktemp -d)
trap 'chmod -R u+w "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
# Reachable by the unprivileged user the last check runs as.
chmod 755 "$tmp"
prefix=$tmp/prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

expected="bin/orvika
share/applications/orvika.desktop
share/icons/hicolor/48x48/apps/orvika.png
share/orvika/install.html
share/orvika/install_en.html
share/orvika/orvika.lng"
actual=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [[ $actual != "$expected" ]]; then
  fail "installed files differ from the expected set:"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

[[ -f $prefix/bin/orvika && -x $prefix/bin/orvika ]] || fail "bin/orvika is not an executable file"
if command -v readelf >/dev/null && readelf -d "$prefix/bin/orvika" | grep -q "$build"; then
  fail "bin/orvika still points into the build folder"
fi

same() {
  cmp -s "$1" "$2" || fail "$2 differs from $1"
}
for f in orvika.lng install.html install_en.html; do
  same "$src/data/$f" "$prefix/share/orvika/$f"
done
same "$src/data/orvika.desktop" "$prefix/share/applications/orvika.desktop"
same "$src/data/orvika.png" "$prefix/share/icons/hicolor/48x48/apps/orvika.png"

desktop=$prefix/share/applications/orvika.desktop
for line in 'Name=Orvika' 'Exec=orvika' 'Icon=orvika' 'Categories=AudioVideo;Video;Viewer;'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks '$line'"
done
grep -q '^Comment=.' "$desktop" || fail "desktop entry lacks a comment"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
else
  echo "note: desktop-file-validate not installed (package desktop-file-utils); entry not validated"
fi
if command -v file >/dev/null; then
  file "$prefix/share/icons/hicolor/48x48/apps/orvika.png" | grep -q 'PNG image data, 48 x 48' ||
    fail "the icon is not a 48x48 PNG"
fi

# probe_expect OUTPUT NAME PATH
probe_expect() {
  grep -qxF "$2=$3" <<<"$1" || fail "expected $2=$3, the probe said: $(tr '\n' ' ' <<<"$1")"
}

# An installed copy in a folder it may write keeps its settings beside itself
# and reads the delivered files from share/orvika.
exe=$prefix/bin/orvika
out=$("$probe" "$exe")
probe_expect "$out" ini "$prefix/bin/orvika.ini"
probe_expect "$out" lst "$prefix/bin/orvika.lst"
probe_expect "$out" lng "$prefix/share/orvika/orvika.lng"
probe_expect "$out" pages "$prefix/share/orvika"

# A system-wide copy: the user cannot write to bin, so the settings move to
# the user's config folder, made on the spot. Root writes through mode bits,
# so as root the probe runs as nobody.
cp "$probe" "$tmp/probe"
chmod 755 "$tmp/probe"
chmod 555 "$prefix/bin"
config=$tmp/config
mkdir "$config"
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown nobody "$config"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
out=$(env XDG_CONFIG_HOME="$config" "${as_user[@]}" "$tmp/probe" "$exe")
probe_expect "$out" ini "$config/orvika/orvika.ini"
probe_expect "$out" lst "$config/orvika/orvika.lst"
probe_expect "$out" lng "$prefix/share/orvika/orvika.lng"
[[ -d $config/orvika ]] || fail "the config folder was not made"
[[ -e $prefix/bin/orvika.ini ]] && fail "a file was made beside the read-only executable"

if ((failures > 0)); then
  echo "install test: $failures failure(s)" >&2
  exit 1
fi
echo "install test: layout, data lookup and per-user settings all as expected"
