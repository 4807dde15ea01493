#!/usr/bin/env bash
# Many snapshot viewers through nginx's cache, set up as the README's
# "Serving many viewers" block says: wrk holds that many keep-alive
# connections to nginx, and Orvika should see about one request a second
# whatever their number. Reports nginx's requests per second, the requests
# that reached Orvika and Orvika's CPU over the window.
#
#   bench/server/through_nginx.sh [connections] [seconds] [kb]
#   (defaults 1000 20 100; ORVIKA_PORT and NGINX_PORT pick the ports,
#   ORVIKA_BENCH_BUILD the build folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
connections=${1:-1000}
seconds=${2:-20}
kb=${3:-100}
our_port=${ORVIKA_PORT:-18088}
nginx_port=${NGINX_PORT:-18089}
# shellcheck source=scripts/bench_peers.sh
source "$root/scripts/bench_peers.sh"
bench_need_peers
bench_build serve_snapshot
serve="$build/bench/server/serve_snapshot"
bench_scratch

"$serve" --make-jpeg "$work/image1.jpg" --kb "$kb" >/dev/null
"$serve" --serve "$work/image1.jpg" --port "$our_port" >"$work/ours.log" 2>&1 &
server_pid=$!
pids+=("$server_pid")

# The README's block, pointed at these ports and folders; every request that
# goes on to Orvika is logged.
block=$(awk '/^#### Serving many viewers/ { s = 1 } s && /^```nginx$/ { b = 1; next }
             b && /^```$/ { exit } b { print }' "$root/README.md")
block=${block//listen 8080;/listen 127.0.0.1:$nginx_port backlog=4096;}
block=${block//127.0.0.1:8084/127.0.0.1:$our_port}
block=${block//\/var\/cache\/nginx\/orvika/$work/cache}
mkdir -p "$work/nginx/logs" "$work/temp"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $(nproc);
worker_rlimit_nofile 8192;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  client_body_temp_path $work/temp;
  proxy_temp_path $work/temp;
  fastcgi_temp_path $work/temp;
  uwsgi_temp_path $work/temp;
  scgi_temp_path $work/temp;
  log_format upstream '\$upstream_cache_status \$upstream_status';
  map \$upstream_addr \$to_orvika { "" 0; default 1; }
  access_log $work/nginx/logs/upstream.log upstream if=\$to_orvika;
  log_subrequest on;  # the background updates
  keepalive_requests 1000000;
$block
}
CONF
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")
for _ in $(seq 1 50); do
  if grep -q listening "$work/ours.log" && (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null; then
    break
  fi
  sleep 0.1
done
# The bodies must pass unchanged.
curl -fsS "http://127.0.0.1:$nginx_port/image1.jpg" -o "$work/through.jpg"
cmp -s "$work/through.jpg" "$work/image1.jpg" || { echo "through_nginx: the body changed" >&2; exit 1; }

load_before=$(uptime)
: >"$work/nginx/logs/upstream.log"
ours_before=$(bench_cpu_of "$server_pid")
# shellcheck disable=SC2046  # one pid a word
nginx_before=$(bench_cpu_of $(bench_nginx_pids "$nginx_pid"))
wrk -t2 -c"$connections" -d"${seconds}s" --latency "http://127.0.0.1:$nginx_port/image1.jpg" >"$work/wrk.txt"
ours_after=$(bench_cpu_of "$server_pid")
# shellcheck disable=SC2046
nginx_after=$(bench_cpu_of $(bench_nginx_pids "$nginx_pid"))
sleep 0.2
# A background update shows twice: the fetch (with the upstream's status)
# and the request that started it (none).
upstream=$(awk '$2 != "-"' "$work/nginx/logs/upstream.log" | wc -l)

results="$build/bench-through-nginx-results.txt"
{
  echo "through nginx: $connections keep-alive connections (wrk -t2), ${seconds} s, $(stat -c %s "$work/image1.jpg") byte picture; $(nproc) cores"
  echo "load before: $load_before"
  echo "load after:  $(uptime)"
  awk '/Requests\/sec/ { rps = $2 } /^     99%/ { p99 = $2 } /Socket errors/ { errors = ", " $0 }
       /Non-2xx/ { bad = ", non-2xx " $NF }
       END { printf "nginx:  %s requests/s, p99 %s%s%s\n", rps, p99, errors, bad }' "$work/wrk.txt"
  echo "requests that reached orvika, by cache status: $(sort "$work/nginx/logs/upstream.log" | uniq -c | tr -s ' ' | paste -sd ',')"
  awk -v n="$upstream" -v s="$seconds" -v a="$ours_before" -v b="$ours_after" -v na="$nginx_before" \
      -v nb="$nginx_after" 'BEGIN {
    printf "orvika: %d requests in %d s (%.2f a second); %.2f CPU s (%.2f%% of one core)\n", n, s, n / s, b - a, 100 * (b - a) / s
    printf "nginx:  %.2f CPU s\n", nb - na
  }'
} | tee "$results"
echo "figures saved in $results"
