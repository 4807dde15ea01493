# shellcheck shell=bash
# Sourced by the benches that set Orvika's server beside nginx: the two peers
# of the comparison, the bench build, and a scratch folder whose servers stop
# and whose files go when the script ends.

# Installs wrk and nginx when they are missing; they are not needed otherwise.
bench_need_peers() {
  local missing=() sudo=""
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || missing+=(nginx-light)
  if ((${#missing[@]})); then
    [[ $(id -u) -ne 0 ]] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  local tool
  for tool in wrk nginx; do
    command -v "$tool" >/dev/null || { echo "$(basename "$0"): $tool is not installed" >&2; exit 1; }
  done
}

# Builds the given bench targets in Release; sets build.
bench_build() {
  build="${ORVIKA_BENCH_BUILD:-$root/build-bench}"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIKA_BENCH=ON >/dev/null
  cmake --build "$build" --target "$@" -j"$(nproc)" >/dev/null
}

# Makes the scratch folder work (readable by nginx's workers); every pid added
# to pids is killed, and work removed, when the script exits.
bench_scratch() {
  work=$(mktemp -d)
  chmod 755 "$work"
  pids=()
  trap bench_cleanup EXIT
}

# CPU seconds (user + system) so far of the given processes, with all their
# threads.
bench_cpu_of() {  # pid...
  local total=0 pid f
  for pid in "$@"; do
    read -r -a f <"/proc/$pid/stat"
    total=$((total + f[13] + f[14]))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", t / hz }'
}

# nginx's master process and its workers.
bench_nginx_pids() {  # master pid
  echo "$1" $(pgrep -P "$1")
}

bench_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
