# Shared by the benchmark scripts (sourced, with $root and $rounds set): a Release build,
# a work folder removed at exit with the served folder $work/www already made, a loopback
# nginx serving it, the memory warm-up, and the timing helpers.

# Checked before the build, so a mistyped setting fails at once.
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "ROUNDS must be a whole number above zero, got '$rounds'" >&2; exit 2; }
# 0 turns the warm-up off (tiny runs, where it would cost more than the work it precedes).
warm_mib="${VORN_BENCH_WARM_MIB:-1330}"
[[ "$warm_mib" =~ ^[0-9]+$ ]] || { echo "VORN_BENCH_WARM_MIB must be a whole number, got '$warm_mib'" >&2; exit 2; }

work="$(mktemp -d /var/tmp/vorn-bench.XXXXXX)"
warm_file="/dev/shm/vorn-bench-warm.$$"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work" "$warm_file"
}
trap cleanup EXIT
# Made before anything is written into it; nginx workers run as an unprivileged user.
mkdir -p "$work/www" "$work/logs"
chmod 755 "$work" "$work/www"

build="${VORN_BUILD_DIR:-$root/build}"
# VORN_BENCH_REUSE_BUILD=1: a run that only shows the scripts still work (CI's) builds
# what is missing in the build folder as it is configured (-O2 after the tests) instead
# of rebuilding everything as Release; its figures are not for comparing.
if [ "${VORN_BENCH_REUSE_BUILD:-0}" = 1 ] && [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" > "$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
else
  bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release > "$work/build.log" 2>&1 || {
    cat "$work/build.log" >&2; exit 1; }
fi
bin="$build/bench"

# start_nginx [RATE]: starts nginx on a free loopback port; sets $port and $nginx_pid.
# Below /slow/ it serves the same files at VORN_BENCH_SLOW_RATE per connection (200k).
# With a RATE (nginx's limit_rate, e.g. 16m), a second server on $capped_port serves the
# same folder at that rate per connection, logging each request's method, path, status
# and body bytes sent to $work/logs/capped.log (its lines appear as requests end).
start_nginx() {
  local capped=""
  # Both ports taken while both sockets are open, so they differ.
  read -r port capped_port < <(python3 -c 'import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])')
  if [ -n "${1:-}" ]; then
    capped="  log_format capped '\$request_method \$uri \$status \$body_bytes_sent';
  server {
    listen 127.0.0.1:$capped_port;
    root $work/www;
    limit_rate $1;
    access_log $work/logs/capped.log capped;
  }"
  fi
  cat > "$work/nginx.conf" <<CONF
worker_processes 2;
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
  log_format slow '\$uri \$body_bytes_sent';
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    # The same folder again below /slow/, at a slow server's pace per connection, with the
    # body bytes it sent in $work/logs/slow.log.
    location /slow/ {
      alias $work/www/;
      limit_rate ${VORN_BENCH_SLOW_RATE:-200k};
      access_log $work/logs/slow.log slow;
    }
  }
$capped
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  cat "$work/logs/error.log" >&2 2>/dev/null || true
  return 1
}

# make_file NAME MIB: a random file in the served folder.
make_file() {
  head -c $(($2 * 1024 * 1024)) /dev/urandom > "$work/www/$1"
  chmod 644 "$work/www/$1"
}

# Memory that has been free for a while is slow to fault back in on these virtual
# machines: touch and free about 1.3 GiB (VORN_BENCH_WARM_MIB) before each timed download.
warm() {
  [ "$warm_mib" -gt 0 ] || return 0
  dd if=/dev/zero of="$warm_file" bs=1M count="$warm_mib" status=none
  rm -f "$warm_file"
}

# measure NAME COMMAND...: appends "wall cpu rss_kib" of the command (children included)
# to $work/NAME; the command's output is kept in $work/stdout. Fails if the command does.
measure() {
  local name="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@" > "$work/stdout" || {
    echo "$name: $* failed" >&2; exit 1; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t" >> "$work/$name"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
# col NAME N: median of column N of $work/NAME.
col() { awk -v c="$2" '{ print $c }' "$work/$1" | median; }
# ratio A B: A / B to two decimals with an x, or "-" when B rounds to zero (tiny files).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else printf "-" }'; }
