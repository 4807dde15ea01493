#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: the
# program, its camera client plugin, its delivered files where the program
# looks for them, the desktop entry, the AppStream file, the icons, the man
# page and the licence, and nothing else (no test programs, no fake plugins).
# Then checks, through a probe built on the program's own code, that the
# installed copy finds those files and its plugin (which loads), and keeps
# its settings per user when its folder cannot be written.
#
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR PROBE APP_ID
set -euo pipefail

cmake=$1
build=$2
src=$3
probe=$4
app_id=$5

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
lib/orvika/plugins/liborvika_camera_client.so
share/applications/orvika.desktop
share/doc/orvika/changelog.Debian.gz
share/doc/orvika/copyright
share/icons/hicolor/128x128/apps/orvika.png
share/icons/hicolor/16x16/apps/orvika.png
share/icons/hicolor/22x22/apps/orvika.png
share/icons/hicolor/24x24/apps/orvika.png
share/icons/hicolor/256x256/apps/orvika.png
share/icons/hicolor/32x32/apps/orvika.png
share/icons/hicolor/48x48/apps/orvika.png
share/icons/hicolor/64x64/apps/orvika.png
share/icons/hicolor/scalable/apps/orvika.svg
share/lintian/overrides/orvika
share/man/man1/orvika.1.gz
share/metainfo/$app_id.metainfo.xml
share/orvika/install.html
share/orvika/install_en.html
share/orvika/orvika.lng"
expected=$(LC_ALL=C sort <<<"$expected")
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
same "$src/LICENSE" "$prefix/share/doc/orvika/copyright"
while read -r icon; do
  same "$src/data/icons/$icon" "$prefix/share/icons/$icon"
done < <(cd "$src/data/icons" && find hicolor -type f)

desktop=$prefix/share/applications/orvika.desktop
for line in 'Name=Orvika' 'Exec=orvika' 'Icon=orvika' 'Categories=AudioVideo;Video;'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks '$line'"
done
grep -q '^Comment=.' "$desktop" || fail "desktop entry lacks a comment"
# Both languages of the program, and words to find it by.
for key in 'GenericName' 'Keywords' 'Name[ru]' 'GenericName[ru]' 'Comment[ru]' 'Keywords[ru]'; do
  grep -q "^${key//\[/\\[}=." "$desktop" || fail "desktop entry lacks $key"
done
# Not even a hint.
if ! validation=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $validation ]]; then
  fail "desktop-file-validate: $validation"
fi
# Each theme size holds a picture of that size.
for dir in "$prefix"/share/icons/hicolor/*x*/; do
  size=$(basename "$dir")
  file "$dir/apps/orvika.png" | grep -q "PNG image data, ${size/x/ x }," ||
    fail "$size/apps/orvika.png is not a $size PNG"
done
file "$prefix/share/icons/hicolor/scalable/apps/orvika.svg" | grep -q 'SVG' ||
  fail "the scalable icon is not an SVG"

metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net --pedantic --explain "$metainfo" >"$tmp/appstream.log" 2>&1 || {
  cat "$tmp/appstream.log" >&2
  fail "appstreamcli rejects the metainfo file"
}
grep -qF "<launchable type=\"desktop-id\">orvika.desktop</launchable>" "$metainfo" ||
  fail "the metainfo file does not name the desktop entry"

# The man page: well-formed for groff (-ww: every warning), and it says
# what the program's own --version says.
man_page=$prefix/share/man/man1/orvika.1.gz
version=$(QT_QPA_PLATFORM= DISPLAY= WAYLAND_DISPLAY= "$prefix/bin/orvika" --version)
if ! zcat "$man_page" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>"$tmp/groff.log" ||
  [[ -s $tmp/groff.log ]]; then
  cat "$tmp/groff.log" >&2
  fail "groff warns about the man page"
fi
# Wide enough that no phrase is broken or stretched over two lines.
rendered=$(MANWIDTH=1000 man -l "$man_page" 2>/dev/null)
for text in "$version" '--help' '--version' 'XDG_CONFIG_HOME' 'XDG_RUNTIME_DIR' 'ORVIKA_LOG' \
  'QT_QPA_PLATFORM' 'brings the running copy'; do
  grep -qF -- "$text" <<<"$rendered" || fail "the man page does not mention '$text'"
done

# probe_expect OUTPUT NAME PATH
probe_expect() {
  grep -qxF "$2=$3" <<<"$1" || fail "expected $2=$3, the probe said: $(tr '\n' ' ' <<<"$1")"
}

# A copy in a prefix of its own (neither the one it was built for nor under
# /usr or /opt) is a portable copy: it keeps its settings beside itself
# and reads the delivered files from share/orvika.
exe=$prefix/bin/orvika
out=$("$probe" "$exe")
probe_expect "$out" ini "$prefix/bin/orvika.ini"
probe_expect "$out" lst "$prefix/bin/orvika.lst"
probe_expect "$out" lng "$prefix/share/orvika/orvika.lng"
probe_expect "$out" pages "$prefix/share/orvika"
probe_expect "$out" camera_client "$prefix/lib/orvika/plugins/liborvika_camera_client.so"
probe_expect "$out" camera_client_loads yes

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
