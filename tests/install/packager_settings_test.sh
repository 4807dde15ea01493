#!/usr/bin/env bash
# A packager sets the application id and the maintainer on the cmake command
# line, with no patch: a fresh configure with other values carries them into
# the AppStream file's name and id and the package's Maintainer field.
#
# Usage: packager_settings_test.sh CMAKE SOURCE_DIR
set -euo pipefail
cmake=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
"$cmake" -S "$src" -B "$tmp/build" -DORVIKA_APP_ID=net.example.viewer \
  "-DORVIKA_MAINTAINER=Jane Packager <jane@example.net>" >"$tmp/configure.log" 2>&1 || {
  cat "$tmp/configure.log" >&2
  echo "FAIL: configure" >&2
  exit 1
}
metainfo=$tmp/build/data/net.example.viewer.metainfo.xml
[[ -f $metainfo ]] || fail "no metainfo file named after the id"
[[ -f $metainfo ]] && ! grep -qF '<id>net.example.viewer</id>' "$metainfo" &&
  fail "the metainfo file does not carry the id"
grep -qF 'set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Jane Packager <jane@example.net>")' \
  "$tmp/build/CPackConfig.cmake" || fail "the package's maintainer is not the one given"
grep -qF 'Jane Packager <jane@example.net>' "$tmp/build/data/changelog.Debian" ||
  fail "the changelog is not signed by the maintainer given"
if ((failures > 0)); then
  exit 1
fi
echo "packager settings: id and maintainer taken from the command line"
