#!/usr/bin/env bash
# Installs what is missing, checks the formatting of the C++ sources, builds
# Orvika with its tests (warnings are errors) and runs them all: the normal
# build with every test (widget tests offscreen, end-to-end runs under a
# private X server, the fuzz targets over their saved inputs), then the tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# threaded parts under ThreadSanitizer, then each fuzz target built with
# clang and libFuzzer for a fixed number of inputs with a fixed seed.
# ORVIKA_TEST_QUICK=1 runs only the first two stages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

stage() { echo; echo "=== $*"; }

# A compiler cache, when the machine has one, makes a second run quick; the
# results are the same either way.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

stage "formatting (clang-format, .clang-format at the root)"
# Seconds, and first: a badly formatted file fails before any build.
git -C "$root" ls-files -z -- '*.cpp' '*.h' |
  (cd "$root" && xargs -0 clang-format --dry-run --Werror)

stage "build and run every test"
build="$root/build-test"
cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIKA_TESTS=ON -DORVIKA_WERROR=ON \
  >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600

[[ ${ORVIKA_TEST_QUICK:-0} == 1 ]] && exit 0

supp="$root/tests/sanitizers"

stage "AddressSanitizer and UndefinedBehaviorSanitizer"
build="$root/build-asan"
cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DORVIKA_TESTS=ON -DORVIKA_SANITIZE=ON \
  -DORVIKA_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 900 \
  -E '^(e2e|install_layout|install_package|packager_settings)'

stage "ThreadSanitizer: poller, server, capture and the camera finder"
build="$root/build-tsan"
cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DORVIKA_TESTS=ON \
  -DORVIKA_SANITIZE_THREAD=ON -DORVIKA_WERROR=ON >/dev/null
export TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
cmake --build "$build" -j"$jobs" --target net_tests server_tests capture_tests onvif_tests \
  onvif_probe_tests
for t in net/net_tests net/server/server_tests media/capture/capture_tests net/onvif/onvif_tests; do
  "$build/tests/$t"
done
# Probing takes a network namespace: 77 is in_netns.sh's "none can be made"
# (never under CI=true, where it fails instead).
status=0
"$root/tests/support/in_netns.sh" "$build/tests/net/onvif/onvif_probe_tests" || status=$?
[[ $status == 0 || $status == 77 ]] || exit "$status"

stage "fuzz targets (clang, libFuzzer): a fixed number of inputs, a fixed seed"
# Builds every target from the program's libraries, so a target that no
# longer builds or runs fails here; each then runs the same inputs every
# time, so a crash found here is found again.
FUZZ_JOBS=$jobs "$root/scripts/fuzz.sh" --runs "${ORVIKA_FUZZ_RUNS:-20000}" --seed 1
