# Shared by the benchmark scripts (sourced, with $root set): a Release build, a work
# folder removed at exit with the served folder $work/www already made, a loopback nginx
# serving it, the memory warm-up, and the timing helpers.

bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release > /dev/null
bin="$root/build/bench"

work="$(mktemp -d /var/tmp/vorn-bench.XXXXXX)"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work" /dev/shm/vorn-bench-warm
}
trap cleanup EXIT
# Made before anything is written into it; nginx workers run as an unprivileged user.
mkdir -p "$work/www" "$work/logs"
chmod 755 "$work" "$work/www"

# start_nginx: starts nginx on a free loopback port; sets $port and $nginx_pid.
start_nginx() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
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
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start" >&2
  return 1
}

# make_file NAME MIB: a random file in the served folder.
make_file() {
  head -c $(($2 * 1024 * 1024)) /dev/urandom > "$work/www/$1"
  chmod 644 "$work/www/$1"
}

# Memory that has been free for a while is slow to fault back in on these virtual
# machines: touch and free about 1.3 GiB before each timed download.
warm() {
  dd if=/dev/zero of=/dev/shm/vorn-bench-warm bs=1M count=1330 status=none
  rm -f /dev/shm/vorn-bench-warm
}

# measure NAME COMMAND...: appends "wall cpu rss_kib" of the command (children included)
# to $work/NAME.
measure() {
  local name="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$@" > /dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t" >> "$work/$name"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
# col NAME N: median of column N of $work/NAME.
col() { awk -v c="$2" '{ print $c }' "$work/$1" | median; }
