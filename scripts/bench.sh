#!/usr/bin/env bash
# Core benchmarks against peers measured in the same run, from a loopback nginx:
#   one task's download attempt vs `curl -o`, and MD5HexOfFile vs `openssl dgst -md5`,
# for files of 256 MiB and 1 GiB. The sides alternate over several rounds; medians of
# wall time, CPU time (user + system) and peak RSS are printed with the ratios.
# Usage: scripts/bench.sh [ROUNDS]   (default 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release > /dev/null
bin="$root/build/bench"

work="$(mktemp -d /var/tmp/vorn-bench.XXXXXX)"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work" /dev/shm/vorn-bench-warm
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out" "$work/logs"
chmod 755 "$work" "$work/www"  # nginx workers run as an unprivileged user
for size in 256 1024; do
  head -c $((size * 1024 * 1024)) /dev/urandom > "$work/www/f$size.bin"
  chmod 644 "$work/www/f$size.bin"
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18471)
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null -I "http://127.0.0.1:$port/f256.bin" && break; sleep 0.1; done

# Memory that has been free for a while is slow to fault back in on these virtual
# machines: touch and free about 1.3 GiB before each timed download.
warm() {
  dd if=/dev/zero of=/dev/shm/vorn-bench-warm bs=1M count=1330 status=none
  rm -f /dev/shm/vorn-bench-warm
}

# measure NAME COMMAND... appends "wall cpu rss_kib" to $work/NAME.
measure() {
  local name="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@" > /dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t" >> "$work/$name"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
col() { awk -v c="$2" '{ print $c }' "$work/$1" | median; }

for size in 256 1024; do
  url="http://127.0.0.1:$port/f$size.bin"
  for r in $(seq "$rounds"); do
    rm -f "$work/out/"*; warm; measure "curl-$size" curl -sf -o "$work/out/f$size.bin" "$url"
    rm -f "$work/out/"*; warm; measure "vorn-$size" "$bin/bench_download" "$url" "$work/out"
    cmp -s "$work/out/f$size.bin" "$work/www/f$size.bin" || { echo "bench_download wrote a wrong file" >&2; exit 1; }
    measure "openssl-md5-$size" openssl dgst -md5 "$work/www/f$size.bin"
    measure "vorn-md5-$size" "$bin/bench_md5" "$work/www/f$size.bin"
  done
done

printf '\n%-22s %10s %10s %12s\n' "median of $rounds" "wall s" "cpu s" "peak RSS MiB"
for size in 256 1024; do
  for name in curl-$size vorn-$size openssl-md5-$size vorn-md5-$size; do
    printf '%-22s %10s %10s %12.1f\n' "$name" "$(col "$name" 1)" "$(col "$name" 2)" \
      "$(echo "$(col "$name" 3)" | awk '{ print $1 / 1024 }')"
  done
done
echo
for size in 256 1024; do
  awk -v n="$size" -v cw="$(col curl-$size 1)" -v vw="$(col vorn-$size 1)" \
      -v cc="$(col curl-$size 2)" -v vc="$(col vorn-$size 2)" \
      -v ow="$(col openssl-md5-$size 1)" -v mw="$(col vorn-md5-$size 1)" 'BEGIN {
    printf "%4d MiB  download wall %.2fx curl, cpu %.2fx curl;  md5 throughput %.2fx openssl\n",
      n, vw / cw, (cc > 0 ? vc / cc : 0), ow / mw }'
done
