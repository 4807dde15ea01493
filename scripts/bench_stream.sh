#!/usr/bin/env bash
# The live stream under load: many clients read the stream of a fake webcam
# for a while; every client should get (nearly) every frame, the server should
# encode each frame once, and its CPU per delivered megabyte, split into
# sending and encoding (see "ours" below), is set beside
# nginx's serving the same bytes (one frame's JPEG) as a static file with
# keep-alive on, loaded by wrk with as many connections, in the same run.
#
#   scripts/bench_stream.sh [clients] [seconds] [WIDTHxHEIGHT] [fps] [rgb|i420|yuy2|jpeg]
#   (defaults 100 20 640x480 30 rgb: frames as 24-bit RGB; i420 gives a network
#   camera's, as its H.264 decoder does, yuy2 a raw webcam's, jpeg a JPEG
#   webcam's as its decoder does; ORVIKA_PORT and NGINX_PORT pick the ports,
#   ORVIKA_BENCH_BUILD the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clients=${1:-100}
seconds=${2:-20}
size=${3:-640x480}
fps=${4:-30}
format=${5:-rgb}
our_port=${ORVIKA_PORT:-18086}
nginx_port=${NGINX_PORT:-18087}

# shellcheck source=scripts/bench_peers.sh
source "$root/scripts/bench_peers.sh"
bench_need_peers
bench_build serve_stream stream_clients
serve="$build/bench/server/serve_stream"
readers="$build/bench/server/stream_clients"
bench_scratch

load_before=$(uptime)

# --- ours: one server, three windows of the same length: nobody streaming,
# one client, then all of them. Encoding happens once per frame whatever the
# number of clients, so what one client costs beyond none is the encode (and
# one client's sending), and what many cost beyond one is the sending alone.
"$serve" --port "$our_port" --size "$size" --fps "$fps" --format "$format" >"$work/ours.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 1 100); do grep -q listening "$work/ours.log" && break; sleep 0.1; done
kill -USR1 "$server_pid"
sleep "$seconds"
kill -USR1 "$server_pid"
"$readers" --port "$our_port" --clients 1 --seconds "$seconds" \
  --server-pid "$server_pid" >"$work/clients1.txt"
sleep 1  # the one stream ends before the next window
"$readers" --port "$our_port" --clients "$clients" --seconds "$seconds" \
  --server-pid "$server_pid" >"$work/clients.txt"
sleep 0.5  # the last counters line
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
mapfile -t stats < <(grep '^stats' "$work/ours.log")
field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
# What a window from stats line $1 to line $2 saw: "seconds cpu frames encodes",
# the server's CPU without the fake webcam's.
window() {
  local a=${stats[$1]} b=${stats[$2]}
  awk -v ta="$(field t "$a")" -v tb="$(field t "$b")" \
    -v ca="$(field cpu "$a")" -v cb="$(field cpu "$b")" \
    -v wa="$(field webcam_cpu "$a")" -v wb="$(field webcam_cpu "$b")" \
    -v fa="$(field frames "$a")" -v fb="$(field frames "$b")" \
    -v ea="$(field encodes "$a")" -v eb="$(field encodes "$b")" \
    'BEGIN { printf "%.3f %.3f %d %d", tb - ta, (cb - ca) - (wb - wa), fb - fa, eb - ea }'
}
read -r idle_s idle_cpu _ _ <<<"$(window 0 1)"
read -r one_s one_cpu one_frames one_encodes <<<"$(window 2 3)"
read -r all_s our_cpu frames encodes <<<"$(window 4 5)"
encode_ms=$(sed -n 's/^encode_ms=//p' "$work/ours.log")
through_rgb_ms=$(sed -n 's/^encode_through_rgb_ms=//p' "$work/ours.log")
line=$(cat "$work/clients.txt")
parts_min=$(field parts_min "$line")
parts_median=$(field parts_median "$line")
our_bytes=$(field bytes "$line")
one_bytes=$(field bytes "$(cat "$work/clients1.txt")")

# --- nginx, the same bytes as a static file, keep-alive on
mkdir -p "$work/www" "$work/nginx/logs"
"$serve" --write-frame "$work/www/frame.jpg" --size "$size" --format "$format" >/dev/null
chmod 644 "$work/www/frame.jpg"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/www;
    location = /frame.jpg { default_type image/jpeg; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break; sleep 0.1; done
# shellcheck disable=SC2046  # one pid a word
before=$(bench_cpu_of $(bench_nginx_pids "$nginx_pid"))
wrk -t2 -c"$clients" -d"${seconds}s" "http://127.0.0.1:$nginx_port/frame.jpg" >"$work/wrk.txt"
# shellcheck disable=SC2046
after=$(bench_cpu_of $(bench_nginx_pids "$nginx_pid"))
nginx_cpu=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.3f", b - a }')
# "N requests in Ts, X.YZGB read"
nginx_bytes=$(awk '/ read$/ {
    v = $(NF - 1); unit = v; sub(/[0-9.]+/, "", unit); sub(/[A-Za-z]+$/, "", v)
    m = unit == "KB" ? 1024 : unit == "MB" ? 1048576 : unit == "GB" ? 1073741824 : 1
    printf "%.0f", v * m }' "$work/wrk.txt")

frame_bytes=$(stat -c %s "$work/www/frame.jpg")
results="$build/bench-stream-results.txt"
{
  echo "stream: $clients clients, $size $format frames at $fps fps, ${seconds} s window; $(nproc) cores;" \
       "one frame's JPEG is $frame_bytes bytes"
  echo "load before: $load_before"
  echo "load after:  $(uptime)"
  echo "frames captured in the window: $frames; JPEG encodes: $encodes"
  echo "parts per client: min $parts_min, median $parts_median" \
       "($(awk -v p="$parts_min" -v f="$frames" 'BEGIN { printf "%.1f", 100 * p / f }')% of the frames at the least)"
  awk -v c="$our_cpu" -v b="$our_bytes" -v s="$all_s" -v nc="$nginx_cpu" -v nb="$nginx_bytes" \
      -v e="$encode_ms" -v n="$encodes" -v c0="$idle_cpu" -v s0="$idle_s" \
      -v c1="$one_cpu" -v s1="$one_s" -v b1="$one_bytes" -v n1="$one_encodes" \
      -v rgb="$through_rgb_ms" 'BEGIN {
    nginx_mb = 1000 * nc / (nb / 1e6)
    printf "orvika: %.3f CPU s for %.1f MB delivered: %.2f CPU ms per MB\n", c, b / 1e6, 1000 * c / (b / 1e6)
    # Rates per second of each window, so windows of slightly different
    # lengths compare.
    send = 1000 * (c / s - c1 / s1) / ((b / s - b1 / s1) / 1e6)
    printf "        sending (%d clients beyond one): %.3f CPU ms per MB\n", '"$clients"', send
    printf "        encoding (one client beyond none): %.3f CPU ms per frame (%d encodes in %.1f s)\n", 1000 * (c1 - c0 / s0 * s1) / n1, n1, s1
    printf "        one encode alone, measured in the server before it listens: %.3f ms\n", e
    if (rgb != "") printf "        the same frame through an RGB picture: %.3f ms\n", rgb
    printf "nginx:  %.3f CPU s for %.1f MB delivered: %.3f CPU ms per MB (static file, keep-alive, wrk)\n", nc, nb / 1e6, nginx_mb
    printf "orvika / nginx CPU per MB: %.2f; sending alone / nginx: %.2f\n", (c / b) / (nc / nb), send / nginx_mb
  }'
} | tee "$results"
echo "figures saved in $results"
