#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz (the
# program's own libraries, compiled with the sanitizers and libFuzzer's
# coverage hooks) and runs each one. One target per fuzz/fuzz_*.cpp.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#     Explores: each target runs that long (default 600), keeping what it
#     learns in build-fuzz/corpus. FUZZ_JOBS=2 runs two at a time. Exits
#     non-zero when a target found a crash, a leak, a time-out or an
#     out-of-memory input; those inputs land in build-fuzz/artifacts/<target>/.
#   scripts/fuzz.sh --runs N [--seed S] [target...]
#     Checks, reproducibly: each target runs exactly N inputs (fuzz_cam_list,
#     which saves and reloads a whole list per input, a tenth of them),
#     starting from its saved ones (fuzz/corpus, fuzz/regressions) with seed
#     S (default 1), and keeps nothing it learns. Exits non-zero on a crash
#     (a sanitizer report, a failed check, a leak); a time-out or running out
#     of memory, which the machine's load can bring about, is only reported.
#     Inputs land in build-fuzz/check/artifacts/<target>/. scripts/test.sh
#     runs this.
#
# Either way a target that did not run (a build that failed, a flag libFuzzer
# refused) fails the script. Once a fault is fixed, keep its input in
# fuzz/regressions/<target>/: the normal test build replays it (and
# fuzz/corpus) at every run of test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

seconds=600
runs=""
seed=1
if [[ ${1:-} == --runs ]]; then
  runs=${2:?--runs needs a number}
  shift 2
  if [[ ${1:-} == --seed ]]; then
    seed=${2:?--seed needs a number}
    shift 2
  fi
  [[ $runs =~ ^[1-9][0-9]*$ && $seed =~ ^[1-9][0-9]*$ ]] || {
    echo "fuzz: --runs and --seed take whole numbers above 0" >&2
    exit 2
  }
elif [[ $# -gt 0 && $1 =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

all=()
for source in "$root"/fuzz/fuzz_*.cpp; do
  t=$(basename "$source" .cpp)
  [[ $t == fuzz_support ]] || all+=("$t")
done
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")
jobs=${FUZZ_JOBS:-1}

# clang and libFuzzer's runtime come with the other build packages.
"$root/scripts/deps.sh"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIKA_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

dict_of() {
  case $1 in
    fuzz_ini_read | fuzz_ini_write | fuzz_cam_list) echo "$root/fuzz/ini.dict" ;;
    fuzz_jpeg_decode) echo "$root/fuzz/jpeg.dict" ;;
    fuzz_http_request) echo "$root/fuzz/http.dict" ;;
    fuzz_multipart_split) echo "$root/fuzz/multipart.dict" ;;
    fuzz_onvif_discovery | fuzz_onvif_soap) echo "$root/fuzz/onvif.dict" ;;
  esac
}

# Inputs per target in a check.
runs_of() {
  case $1 in
    fuzz_cam_list) echo $(((runs + 9) / 10)) ;;
    *) echo "$runs" ;;
  esac
}

# The same seed takes the same path only when nothing else steers it: a
# check neither rereads its corpus folder on a timer (-reload=0) nor feeds the
# values its target compares back into the inputs (-use_cmp=0: times, process
# ids and temporary names among them). Addresses decide some paths too, so it
# runs with address randomisation off where the system allows it, with a
# fixed environment and with paths relative to the checkout, which lay the
# stack out alike wherever the checkout is and whoever runs it.
fixed=()
if [[ -n $runs ]]; then
  fixed=(env -i PATH=/usr/bin:/bin)
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed+=(setarch "$(uname -m)" -R)
  else
    echo "fuzz: address randomisation cannot be switched off here; runs may differ" >&2
  fi
fi

if [[ -n $runs ]]; then
  work="$build/check"
else
  work="$build"
fi
logs="$work/logs"
mkdir -p "$logs"

# A path under the checkout, relative to it.
rel() { echo "${1#"$root"/}"; }

run_one() {
  local t=$1
  local corpus="$work/corpus/$t" artifacts="$work/artifacts/$t"
  if [[ -n $runs ]]; then
    # The same inputs in the same order every time: the saved ones only.
    rm -rf "$corpus" "$artifacts"
  fi
  mkdir -p "$corpus" "$artifacts"
  local args=(-rss_limit_mb=2048 -artifact_prefix="$(rel "$artifacts")/" -print_final_stats=1)
  if [[ -n $runs ]]; then
    args+=(-runs="$(runs_of "$t")" -seed="$seed" -timeout=60 -reload=0 -use_cmp=0)
  else
    args+=(-max_total_time="$seconds" -timeout=10)
  fi
  local dict
  dict=$(dict_of "$t")
  [[ -z $dict ]] || args+=(-dict="$(rel "$dict")")
  local inputs=("$(rel "$corpus")" "fuzz/corpus/$t")
  [[ -d $root/fuzz/regressions/$t ]] && inputs+=("fuzz/regressions/$t")
  local status=0
  (cd "$root" && nice -n 10 "${fixed[@]}" "$(rel "$build")/fuzz/$t" "${inputs[@]}" "${args[@]}") \
    >"$logs/$t.log" 2>&1 || status=$?
  echo "$status" >"$logs/$t.status"
}

if [[ -n $runs ]]; then
  echo "fuzz: ${#targets[@]} target(s), $runs inputs each, seed $seed, $jobs at a time; logs in $logs"
else
  echo "fuzz: ${#targets[@]} target(s), ${seconds}s each, $jobs at a time; logs in $logs"
fi
running=0
for t in "${targets[@]}"; do
  rm -f "$logs/$t.status" "$logs/$t.log"
  run_one "$t" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

count() { find "$work/artifacts/$1" -type f -name "$2-*" | wc -l; }

failed=0
printf '%-22s %10s %8s %8s  %s\n' target execs seconds corpus outcome
for t in "${targets[@]}"; do
  log="$logs/$t.log"
  status=$(cat "$logs/$t.status" 2>/dev/null || echo "?")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  corpus=$(find "$work/corpus/$t" -type f | wc -l)
  crashes=$(($(count "$t" crash) + $(count "$t" leak)))
  slow=$(($(count "$t" timeout) + $(count "$t" oom)))
  if ((crashes)); then
    outcome="FAILED: $crashes crash(es)"
    failed=1
  elif ((slow)) && [[ -n $runs ]]; then
    outcome="ok, but $slow time-out/out-of-memory input(s), not counted in a check"
  elif ((slow)); then
    outcome="FAILED: $slow time-out/out-of-memory input(s)"
    failed=1
  elif [[ $status != 0 ]] || ! grep -q '^Done [0-9]* runs' "$log"; then
    # Nothing found, yet no finished run: libFuzzer refused to start.
    outcome="FAILED: did not run (exit $status)"
    failed=1
  else
    outcome="ok"
  fi
  printf '%-22s %10s %8s %8s  %s\n' "$t" "${execs:-?}" "${secs:-?}" "$corpus" "$outcome"
  if [[ $outcome == FAILED:* ]]; then
    find "$work/artifacts/$t" -type f | sed 's/^/    /'
    tail -n 15 "$log" | sed 's/^/    | /'
  fi
done
exit $failed
