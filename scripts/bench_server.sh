#!/usr/bin/env bash
# Loads our snapshot server and nginx with wrk, side by side on loopback, both
# serving the same ~100 KB JPEG with the same wrk threads and connections.
# Our server closes every connection after its reply, so nginx runs with
# keep-alive off too: both pay one TCP connection per request.
#
#   scripts/bench_server.sh [duration] [connections] [wrk threads] [rounds] [kb]
#   (defaults 10s 64 2 3 100; ORVIKA_PORT and NGINX_PORT pick the ports,
#   ORVIKA_BENCH_BUILD the build folder)
# The two servers take turns, round after round, so a change in the
# machine's load hits both alike; the summary gives each one's median round.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10s}
connections=${2:-64}
wrk_threads=${3:-2}
rounds=${4:-3}
kb=${5:-100}
our_port=${ORVIKA_PORT:-18084}
nginx_port=${NGINX_PORT:-18085}

# shellcheck source=scripts/bench_peers.sh
source "$root/scripts/bench_peers.sh"
bench_need_peers
bench_build serve_snapshot
serve="$build/bench/server/serve_snapshot"
bench_scratch

mkdir -p "$work/www" "$work/nginx/logs"
"$serve" --make-jpeg "$work/www/image1.jpg" --kb "$kb" >/dev/null
chmod 644 "$work/www/image1.jpg"
size=$(stat -c %s "$work/www/image1.jpg")

"$serve" --serve "$work/www/image1.jpg" --port "$our_port" >"$work/ours.log" 2>&1 &
pids+=($!)

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/www;
    location = /image1.jpg { default_type image/jpeg; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)

# Both must answer, with the same bytes, before anything is measured.
for i in $(seq 1 50); do
  if grep -q listening "$work/ours.log" && (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if command -v curl >/dev/null; then
  curl -fsS "http://127.0.0.1:$our_port/image1.jpg" -o "$work/ours.jpg"
  curl -fsS "http://127.0.0.1:$nginx_port/image1.jpg" -o "$work/nginx.jpg"
  cmp -s "$work/ours.jpg" "$work/www/image1.jpg" || { echo "bench_server: our reply differs from the file" >&2; exit 1; }
  cmp -s "$work/nginx.jpg" "$work/www/image1.jpg" || { echo "bench_server: nginx reply differs from the file" >&2; exit 1; }
fi

results="$build/bench-server-results.txt"
: >"$results"
row() {  # name wrk-output-file
  awk -v name="$1" '
    /Requests\/sec/ { rps = $2 }
    /^    Latency/  { avg = $2 }
    /^     50%/     { p50 = $2 }
    /^     99%/     { p99 = $2 }
    /Socket errors/ { errors = $0; sub(/.*Socket errors: /, "", errors) }
    /Non-2xx/       { bad = $NF }
    END { printf "%-8s %12s %10s %10s %10s   %s%s\n", name, rps, avg, p50, p99,
                 errors == "" ? "no socket errors" : errors, bad == "" ? "" : ", non-2xx " bad }
  ' "$2"
}
measure() {  # name port round
  wrk -t"$wrk_threads" -c"$connections" -d"$duration" --latency \
    "http://127.0.0.1:$2/image1.jpg" >"$work/$1.$3.wrk"
  row "$1" "$work/$1.$3.wrk"
}
# The median round of a server, by requests per second.
median() {  # name
  for f in "$work/$1".*.wrk; do
    echo "$(awk '/Requests\/sec/ { print $2 }' "$f") $f"
  done | sort -n | awk '{ line[NR] = $2 } END { print line[int((NR + 1) / 2)] }'
}

{
  echo "load before: $(uptime)"
  echo "file: $size bytes; wrk -t$wrk_threads -c$connections -d$duration; $(nproc) cores;" \
       "one request per connection; $rounds rounds"
  printf "%-8s %12s %10s %10s %10s   %s\n" server "requests/s" "avg" "p50" "p99" "errors"
  for round in $(seq 1 "$rounds"); do
    measure orvika "$our_port" "$round"
    measure nginx "$nginx_port" "$round"
  done
  echo "median rounds:"
  ours_file=$(median orvika)
  nginx_file=$(median nginx)
  row orvika "$ours_file"
  row nginx "$nginx_file"
  ours=$(awk '/Requests\/sec/ { print $2 }' "$ours_file")
  theirs=$(awk '/Requests\/sec/ { print $2 }' "$nginx_file")
  awk -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "orvika / nginx requests per second (medians): %.2f\n", a / b }'
  echo "load after:  $(uptime)"
} | tee -a "$results"
echo "figures saved in $results"
