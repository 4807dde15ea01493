#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz and runs
# each for a while, keeping what they learn in build-fuzz/corpus.
#   scripts/fuzz.sh [seconds-per-target] [target...]
# Default: 600 seconds for every target. FUZZ_JOBS=2 runs two at a time.
# Exits non-zero when a target found a crash, a leak, a time-out or an
# out-of-memory input; those inputs land in build-fuzz/artifacts/<target>/.
# Once the fault is fixed, keep the input in fuzz/regressions/<target>/: the
# normal test build replays it (and fuzz/corpus) at every run of test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=${1:-600}
shift || true
all=(fuzz_ini_read fuzz_ini_write fuzz_cam_list fuzz_jpeg_decode fuzz_http_request fuzz_multipart_split)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
jobs=${FUZZ_JOBS:-1}

# Fuzzing is not part of the normal build, so its compiler is installed here
# and not by deps.sh.
PACKAGES=(cmake make pkg-config libturbojpeg0-dev clang-14 libclang-rt-14-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

dict_of() {
  case $1 in
    fuzz_ini_read | fuzz_ini_write | fuzz_cam_list) echo "$root/fuzz/ini.dict" ;;
    fuzz_jpeg_decode) echo "$root/fuzz/jpeg.dict" ;;
    fuzz_http_request) echo "$root/fuzz/http.dict" ;;
  esac
}

run_one() {
  local t=$1
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  local seeds=("$root/fuzz/corpus/$t")
  [[ -d $root/fuzz/regressions/$t ]] && seeds+=("$root/fuzz/regressions/$t")
  # Findings go to artifacts/, so a failing run is not an error here.
  nice -n 10 "$build/$t" "$build/corpus/$t" "${seeds[@]}" \
    -dict="$(dict_of "$t")" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 \
    >"$build/logs/$t.log" 2>&1 || true
}

echo "fuzz: ${#targets[@]} target(s), ${seconds}s each, $jobs at a time; logs in $build/logs"
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

found=0
printf '%-20s %12s %8s %8s %10s\n' target execs seconds corpus findings
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  findings=$(find "$build/artifacts/$t" -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  printf '%-20s %12s %8s %8s %10s\n' "$t" "${execs:-?}" "${secs:-?}" "$corpus" "$findings"
  if ((findings)); then
    found=1
    find "$build/artifacts/$t" -type f | sed 's/^/    /'
  fi
done
exit $found
