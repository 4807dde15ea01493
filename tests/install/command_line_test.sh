#!/usr/bin/env bash
# The real program's command line: --version and --help answer on stdout and
# exit 0 without any display; any other argument is ignored and the program
# runs as usual.
#
# Usage: command_line_test.sh ORVIKA_BINARY "NAME VERSION"
set -euo pipefail

orvika=$1
expected_version=$2

tmp=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# No display of any kind: the answers must not need one.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

for option in --version -v; do
  if out=$("${headless[@]}" "$orvika" "$option" 2>"$tmp/err"); then
    [[ $out == "$expected_version" ]] || fail "$option printed '$out', not '$expected_version'"
  else
    fail "$option exited with $? ($(cat "$tmp/err"))"
  fi
done

for option in --help -h; do
  if out=$("${headless[@]}" "$orvika" "$option" 2>"$tmp/err"); then
    for text in 'Usage:' '-h, --help' '-v, --version'; do
      grep -qF -- "$text" <<<"$out" || fail "$option does not list '$text': $out"
    done
  else
    fail "$option exited with $? ($(cat "$tmp/err"))"
  fi
done

# Unknown arguments: the program starts and keeps running. A private copy
# beside its delivered files, so its settings land in the temporary folder;
# ShowHtml=0 keeps the first-run page closed.
bin_dir=$(dirname "$orvika")
mkdir "$tmp/bin"
cp "$orvika" "$bin_dir/orvika.lng" "$bin_dir"/install*.html "$tmp/bin/"
printf '[Main]\nShowHtml=0\n' >"$tmp/bin/orvika.ini"
env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/config" \
  "$tmp/bin/orvika" --no-such-option stray -reverse >"$tmp/run.log" 2>&1 &
pid=$!
# Starting takes a moment; an early exit (an error about the arguments, or
# --version taken from "-reverse") ends it within these seconds.
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  wait "$pid" || true
else
  wait "$pid" && rc=0 || rc=$?
  fail "with unknown arguments the program ended at once (exit $rc): $(cat "$tmp/run.log")"
fi
pid=

if ((failures > 0)); then
  echo "command line test: $failures failure(s)" >&2
  exit 1
fi
echo "command line test: --version, --help and ignored arguments all as expected"
