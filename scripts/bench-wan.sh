#!/usr/bin/env bash
# The command-line tool against peers over a link with a real round trip, all on this
# machine: a client and a server network namespace of the script's own, joined through a
# third that delays every packet both ways with wirefilter (the kernel has no netem), an
# nginx in the server namespace with keep-alive over HTTP/1.1 and a TLS + HTTP/2 server
# (a throwaway self-signed certificate made for the run). At each round trip asked for,
# checked first with one timed request, the same files in the same rounds:
#   many small files: `vorn get` (http and https) vs `wget -i`, `aria2c -j16`,
#     `curl -Z --parallel-max 16` over HTTP/1.1 and `curl -Z --http2` over TLS;
#   a few large files: `vorn get` vs `wget -i`, `aria2c -j16` and `curl -Z` (HTTP/1.1);
#   one large file: `vorn get --connections 8` vs `aria2c -x8 -s8`.
# `vorn get` checks the digests (as a player's does) and flushes each file; the peers do
# neither. Every file written is compared with the served one. Prints the medians of wall
# time as a table and each ratio of vorn against the peers, then removes every namespace,
# link, tap, bridge, daemon and file it made.
# Usage: scripts/bench-wan.sh [ROUNDS]   (default 3)
# Environment: VORN_BENCH_WAN_RTTS        round trips in ms, even (default "40 150")
#              VORN_BENCH_WAN_CASES       which of small, large, one (default all three)
#              VORN_BENCH_WAN_SMALL_FILES how many small files (default 500)
#              VORN_BENCH_WAN_SMALL_KIB   size of each in KiB (default 20)
#              VORN_BENCH_WAN_LARGE_FILES how many large files (default 20)
#              VORN_BENCH_WAN_LARGE_MIB   size of each in MiB (default 20)
#              VORN_BENCH_WAN_ONE_MIB     size of the one file in MiB (default 512)
#              VORN_BENCH_WAN_TLS         1: also `vorn get` of the small files over https
#                                         (default 1; 0 halves vorn's share of a slow run)
#              VORN_BENCH_WAN_BANDWIDTH   wirefilter's -b, bytes a second each way (512K,
#                                         12M; default none: the filter's own pace)
#              VORN_BENCH_WAN_VORN_ARGS   more arguments for every `vorn get` (--jobs 16)
#              VORN_BENCH_WAN_TIMEOUT     seconds any one download may take (default 900)
#              VORN_BENCH_WAN_LOG         a file to keep nginx's access log in (default none)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
rtts="${VORN_BENCH_WAN_RTTS:-40 150}"
cases="${VORN_BENCH_WAN_CASES:-small large one}"
small_files="${VORN_BENCH_WAN_SMALL_FILES:-500}"
small_kib="${VORN_BENCH_WAN_SMALL_KIB:-20}"
large_files="${VORN_BENCH_WAN_LARGE_FILES:-20}"
large_mib="${VORN_BENCH_WAN_LARGE_MIB:-20}"
one_mib="${VORN_BENCH_WAN_ONE_MIB:-512}"
tls="${VORN_BENCH_WAN_TLS:-1}"
bandwidth="${VORN_BENCH_WAN_BANDWIDTH:-}"
read -r -a vorn_args <<< "${VORN_BENCH_WAN_VORN_ARGS:-}"
timeout_s="${VORN_BENCH_WAN_TIMEOUT:-900}"
keep_log="${VORN_BENCH_WAN_LOG:-}"
for v in small_files small_kib large_files large_mib one_mib timeout_s; do
  [[ "${!v}" =~ ^[1-9][0-9]*$ ]] || { echo "bench-wan.sh: $v must be a whole number above zero, got '${!v}'" >&2; exit 2; }
done
[[ "$rtts" =~ [0-9] ]] || { echo "VORN_BENCH_WAN_RTTS names no round trip" >&2; exit 2; }
for r in $rtts; do
  [[ "$r" =~ ^[0-9]+$ ]] && [ $((r % 2)) = 0 ] || {
    echo "VORN_BENCH_WAN_RTTS: round trips in whole, even milliseconds (half each way), got '$r'" >&2; exit 2; }
done
[[ "$cases" =~ [a-z] ]] || { echo "VORN_BENCH_WAN_CASES names no case" >&2; exit 2; }
for k in $cases; do
  case "$k" in small | large | one) ;; *) echo "VORN_BENCH_WAN_CASES: small, large or one, got '$k'" >&2; exit 2 ;; esac
done
has_case() { [[ " $cases " == *" $1 "* ]]; }
[[ "$tls" =~ ^[01]$ ]] || { echo "VORN_BENCH_WAN_TLS must be 1 or 0, got '$tls'" >&2; exit 2; }
[ -z "$bandwidth" ] || [[ "$bandwidth" =~ ^[1-9][0-9]*[KMG]?$ ]] || {
  echo "VORN_BENCH_WAN_BANDWIDTH: bytes a second as wirefilter reads them (512K, 12M), got '$bandwidth'" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "bench-wan.sh makes network namespaces: run it as root" >&2; exit 2; }
for tool in ip vde_switch wirefilter nginx openssl curl wget aria2c; do
  command -v "$tool" > /dev/null || { echo "bench-wan.sh needs $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
source "$root/scripts/lib/bench-common.sh"
vorn="$build/cli/vorn"

# The three namespaces, named after this run so that two runs never meet. The addresses
# live only inside them: nothing here is routed anywhere else.
cns="vorn-wan-c$$"
mns="vorn-wan-m$$"
sns="vorn-wan-s$$"
client_ip=10.77.0.1
server_ip=10.77.0.2
base="http://$server_ip"
tls_base="https://$server_ip"
made_ns=()
wan_cleanup() {
  # Every process left in the namespaces is one this run started (nginx, vde_switch,
  # wirefilter and its feeding sleep): asked to stop, then killed after two seconds.
  local ns pids="" p
  for ns in "${made_ns[@]}"; do pids+=" $(ip netns pids "$ns" 2> /dev/null || true)"; done
  for p in $pids; do kill "$p" 2> /dev/null || true; done
  for _ in $(seq 20); do
    local alive=0
    for p in $pids; do kill -0 "$p" 2> /dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for p in $pids; do kill -9 "$p" 2> /dev/null || true; done
  # A namespace takes its veths, bridges and taps with it.
  for ns in "${made_ns[@]}"; do ip netns del "$ns" 2> /dev/null || true; done
  if [ -n "$keep_log" ] && [ -f "$work/logs/access.log" ]; then
    cp "$work/logs/access.log" "$keep_log" || true
  fi
  cleanup
}
trap wan_cleanup EXIT
# Stopped from outside, the clean-up above still runs.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
in_c() { ip netns exec "$cns" "$@"; }

# client [veth] -- [veth] bridge brc [tapB] == wirefilter == [tapA] vde_switch hub,
# bridge brs [veth] -- [veth] server. The taps are made persistent first, so the filter
# can be restarted with another delay without taking tap B off its bridge.
for ns in "$cns" "$mns" "$sns"; do
  ip netns add "$ns"
  made_ns+=("$ns")
  ip -n "$ns" link set lo up
done
ip link add wan-c netns "$cns" type veth peer name wan-mc netns "$mns"
ip link add wan-ms netns "$mns" type veth peer name wan-s netns "$sns"
ip -n "$mns" link add brc type bridge
ip -n "$mns" link add brs type bridge
ip -n "$mns" tuntap add dev tapA mode tap
ip -n "$mns" tuntap add dev tapB mode tap
ip -n "$mns" link set wan-mc master brc
ip -n "$mns" link set tapB master brc
ip -n "$mns" link set wan-ms master brs
ip -n "$mns" link set tapA master brs
for dev in brc brs wan-mc wan-ms tapA tapB; do ip -n "$mns" link set "$dev" up; done
ip -n "$cns" addr add "$client_ip/24" dev wan-c
ip -n "$cns" link set wan-c up
ip -n "$sns" addr add "$server_ip/24" dev wan-s
ip -n "$sns" link set wan-s up
# Static neighbours: an ARP exchange across the delayed link would add its round trips
# to whichever transfer came first after an entry went stale.
mac_of() { ip -n "$1" -br link show "$2" | awk '{ print $3 }'; }
ip -n "$cns" neigh replace "$server_ip" lladdr "$(mac_of "$sns" wan-s)" dev wan-c nud permanent
ip -n "$sns" neigh replace "$client_ip" lladdr "$(mac_of "$cns" wan-c)" dev wan-s nud permanent

mkdir -p "$work/vde"
# The hub and the filter stand for the network, not for a program under test: ahead of
# the machine's other work (nice -10), so that builders beside the run slow the clients,
# as they would a player's, rather than the link itself.
ip netns exec "$mns" nice -n -10 vde_switch --daemon --hub --tap tapA --sock "$work/vde/switch" \
  --pidfile "$work/vde/switch.pid" < /dev/null > "$work/logs/vde_switch.log" 2>&1
for _ in $(seq 50); do
  [ -S "$work/vde/switch/ctl" ] && break
  sleep 0.1
done
[ -S "$work/vde/switch/ctl" ] || { echo "vde_switch did not start:" >&2; cat "$work/logs/vde_switch.log" >&2; exit 1; }

# start_filter RTT_MS: (re)starts wirefilter between the switch and tap B, half the round
# trip each way. Fed by a sleep: wirefilter ends when its standard input does, and dpipe
# in its place damages packets. Its process group is kept to stop it by.
filter_group=""
stop_filter() {
  [ -n "$filter_group" ] || return 0
  kill -- "-$filter_group" 2> /dev/null || true
  for _ in $(seq 50); do
    kill -0 -- "-$filter_group" 2> /dev/null || break
    sleep 0.1
  done
  filter_group=""
}
start_filter() {
  local cap=""
  stop_filter
  [ -z "$bandwidth" ] || cap="-b $bandwidth"
  rm -f "$work/vde/filter.pgid"
  ip netns exec "$mns" setsid -f sh -c "echo \$\$ > '$work/vde/filter.pgid'; sleep infinity |
    nice -n -10 wirefilter -v '$work/vde/switch:tap://tapB' -d $(($1 / 2)) $cap" \
    < /dev/null > "$work/logs/wirefilter.log" 2>&1
  for _ in $(seq 50); do
    [ -s "$work/vde/filter.pgid" ] && break
    sleep 0.1
  done
  filter_group="$(cat "$work/vde/filter.pgid" 2> /dev/null || true)"
  [ -n "$filter_group" ] || { echo "wirefilter did not start:" >&2; cat "$work/logs/wirefilter.log" >&2; exit 1; }
}

# The certificate names the server's address, so every client checks it against the file
# rather than skipping the check.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$server_ip" \
  -addext "subjectAltName=IP:$server_ip" -keyout "$work/key.pem" -out "$work/cert.pem" \
  > "$work/logs/openssl.log" 2>&1 || { cat "$work/logs/openssl.log" >&2; exit 1; }

mkdir -p "$work/www/activity/ahtml"
echo rtt > "$work/www/rtt.txt"
# make_files FOLDER COUNT BYTES: random files f0000.bin... in the served folder.
make_files() {
  mkdir -p "$work/www/$1"
  python3 - "$work/www/$1" "$2" "$3" << 'PY'
import os, sys
folder, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    with open(os.path.join(folder, f"f{i:04d}.bin"), "wb") as f:
        left = size
        while left:
            f.write(os.urandom(min(left, 1 << 20)))
            left -= min(left, 1 << 20)
PY
}
has_case small && make_files small "$small_files" $((small_kib * 1024))
has_case large && make_files large "$large_files" $((large_mib * 1024 * 1024))
has_case one && make_files one 1 $((one_mib * 1024 * 1024))
chmod -R a+rX "$work/www"

# The lists: vorn's (written by `vorn publish`, for http and https), wget's and aria2c's
# (one address a line) and curl's (a config file of url lines).
for k in $cases; do
  "$vorn" publish "$work/www/$k" --base "$base/$k" --out "$work/list-$k-http" 2> "$work/publish.err" ||
    { cat "$work/publish.err" >&2; exit 1; }
  "$vorn" publish "$work/www/$k" --base "$tls_base/$k" --out "$work/list-$k-https" 2> "$work/publish.err" ||
    { cat "$work/publish.err" >&2; exit 1; }
  # The peers fetch what the list names, no more (the folder also holds the indexes).
  tr '|' '\n' < "$work/list-$k-http" | cut -d';' -f1 > "$work/urls-$k-http"
  sed 's|.*|url = "&"|' "$work/urls-$k-http" > "$work/curl-$k-http"
  sed "s|^http://|https://|" "$work/curl-$k-http" > "$work/curl-$k-https"
done

cat > "$work/nginx.conf" << CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  # When each request ended, on which connection, its place there: what shows how a
  # client spreads its requests over its connections (VORN_BENCH_WAN_LOG keeps it).
  log_format wan '\$msec \$connection \$connection_requests \$server_protocol \$request_method \$uri \$status \$body_bytes_sent \$request_time';
  access_log $work/logs/access.log wan;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 120s;
  keepalive_requests 100000;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  server {
    listen $server_ip:80;
    root $work/www;
  }
  server {
    listen $server_ip:443 ssl http2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
CONF
ip netns exec "$sns" nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!

# check_rtt RTT_MS: one request on a new connection; its connect time is one round trip.
# Fails when the link answers much sooner than asked (the delay is not in the path) or
# not at all; a slower one (a busy machine) is printed beside the figures.
check_rtt() {
  local got=""
  for _ in $(seq 50); do
    got="$(in_c curl -q -s -f --max-time 5 -o /dev/null -w '%{time_connect}' "$base/rtt.txt" || true)"
    [ -n "$got" ] && [ "$got" != 0.000000 ] && break
    got=""
    sleep 0.2
  done
  [ -n "$got" ] || { echo "no answer from nginx across the link:" >&2; cat "$work/logs/error.log" "$work/logs/wirefilter.log" >&2 2> /dev/null; exit 1; }
  measured_rtt="$(awk -v s="$got" 'BEGIN { printf "%.1f", s * 1000 }')"
  awk -v m="$measured_rtt" -v r="$1" 'BEGIN { exit !(m < 0.9 * r) }' && {
    echo "the link answered in $measured_rtt ms, asked for $1 ms: the delay is not in the path" >&2; exit 1; }
  return 0
}

# The files' indexes (`vorn publish` writes them beside the large files) are served, never
# listed, so no client saves them.
# Each run writes into a folder of its own; a large case's files are removed once
# compared (a run's worth would not fit many times), the small files stay until the end.
runs=0
fresh_out() { runs=$((runs + 1)); out="$work/out.$runs"; mkdir -p "$out"; }
check_out() { # CASE WHO
  diff -rq -x DownloadVorn.ini -x '*.vornidx' "$work/www/$1" "$out" > "$work/diff" ||
    { echo "$2 did not fetch every file of the $1 case byte-exact:" >&2; head -5 "$work/diff" >&2; exit 1; }
  [ "$1" = small ] || rm -rf "$out"
}
# timed NAME COMMAND...: the command in the client namespace, bounded in time.
timed() {
  local name="$1"; shift
  measure "$name" timeout "$timeout_s" ip netns exec "$cns" "$@"
}
# use_list NAME: serves that list as a publisher does, with what `vorn publish` wrote
# beside it (its mirrors file and the manifest of the large files' indexes).
use_list() {
  local page="$work/www/activity/ahtml/downloadIni.html" ext
  cp "$work/list-$1" "$page"
  for ext in mirrors indexes; do
    rm -f "$page.$ext"
    [ ! -f "$work/list-$1.$ext" ] || cp "$work/list-$1.$ext" "$page.$ext"
  done
  chmod 644 "$work/www/activity/ahtml/"*
}
aria2=(aria2c --no-conf -q -x1 -s1 --file-allocation=none --allow-overwrite=true)
curlz=(curl -q --no-progress-meter -f -Z --parallel-max 16 --remote-name-all)
vorn_get=("$vorn" get -q "${vorn_args[@]}")

declare -A rtt_of
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for rtt in $rtts; do
  start_filter "$rtt"
  check_rtt "$rtt"
  rtt_of[$rtt]="$measured_rtt"
  for _ in $(seq "$rounds"); do
    if has_case small; then
      use_list small-http
      fresh_out; timed "small-vorn-$rtt" "${vorn_get[@]}" --server "$base" --dir "$out"
      check_out small "vorn get"
      fresh_out; timed "small-wget-$rtt" wget --no-config -q -P "$out" -i "$work/urls-small-http"
      check_out small "wget -i"
      fresh_out; timed "small-aria2c-$rtt" "${aria2[@]}" -j16 -d "$out" -i "$work/urls-small-http"
      check_out small "aria2c -j16"
      fresh_out; timed "small-curl-$rtt" "${curlz[@]}" --http1.1 --output-dir "$out" -K "$work/curl-small-http"
      check_out small "curl -Z --http1.1"
      fresh_out
      timed "small-curl2-$rtt" "${curlz[@]}" --http2 --cacert "$work/cert.pem" --output-dir "$out" -K "$work/curl-small-https"
      check_out small "curl -Z --http2"
      if [ "$tls" = 1 ]; then
        use_list small-https
        fresh_out; timed "small-vorntls-$rtt" "${vorn_get[@]}" --server "$tls_base" --ca-file "$work/cert.pem" --dir "$out"
        check_out small "vorn get (https)"
      fi
    fi
    if has_case large; then
      use_list large-http
      fresh_out; timed "large-vorn-$rtt" "${vorn_get[@]}" --server "$base" --dir "$out"
      check_out large "vorn get"
      fresh_out; timed "large-wget-$rtt" wget --no-config -q -P "$out" -i "$work/urls-large-http"
      check_out large "wget -i"
      fresh_out; timed "large-aria2c-$rtt" "${aria2[@]}" -j16 -d "$out" -i "$work/urls-large-http"
      check_out large "aria2c -j16"
      fresh_out; timed "large-curl-$rtt" "${curlz[@]}" --http1.1 --output-dir "$out" -K "$work/curl-large-http"
      check_out large "curl -Z --http1.1"
    fi
    if has_case one; then
      use_list one-http
      fresh_out; timed "one-vorn-$rtt" "${vorn_get[@]}" --server "$base" --dir "$out" --connections 8
      check_out one "vorn get --connections 8"
      fresh_out; timed "one-aria2c-$rtt" "${aria2[@]}" -x8 -s8 -d "$out" -i "$work/urls-one-http"
      check_out one "aria2c -x8 -s8"
    fi
  done
done
stop_filter
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

# The table in Markdown, as the README shows it: medians of wall seconds.
m() { [ -s "$work/$1" ] && col "$1" 1 || echo ""; }
r() { [ -s "$work/$1" ] && [ -s "$work/$2" ] && ratio "$(col "$1" 1)" "$(col "$2" 1)" || echo "-"; }
echo
echo "medians of $rounds, wall seconds; load average $load_before at the start, $load_after at the end ($(nproc) of $(nproc --all) cores usable)"
echo
echo "| case | RTT (measured) | vorn get | vorn get (https) | wget -i | aria2c -j16 | curl -Z (16, HTTP/1.1) | curl -Z --http2 (TLS) |"
echo "|---|---|---|---|---|---|---|---|"
for rtt in $rtts; do
  at="$rtt ms (${rtt_of[$rtt]})"
  has_case small && echo "| $small_files files of $small_kib KiB | $at | $(m "small-vorn-$rtt") | $(m "small-vorntls-$rtt") | $(m "small-wget-$rtt") | $(m "small-aria2c-$rtt") | $(m "small-curl-$rtt") | $(m "small-curl2-$rtt") |"
  has_case large && echo "| $large_files files of $large_mib MiB | $at | $(m "large-vorn-$rtt") | | $(m "large-wget-$rtt") | $(m "large-aria2c-$rtt") | $(m "large-curl-$rtt") | |"
  has_case one && echo "| one file of $one_mib MiB, \`--connections 8\` / \`-x8 -s8\` | $at | $(m "one-vorn-$rtt") | | | $(m "one-aria2c-$rtt") | | |"
done
echo
for rtt in $rtts; do
  if has_case small; then
    printf '%4s ms, small: vorn %s aria2c -j16 (goal: at most 1.50x), %s curl -Z, %s wget -i; https: %s curl -Z --http2 (goal: at most 1.10x)\n' \
      "$rtt" "$(r "small-vorn-$rtt" "small-aria2c-$rtt")" "$(r "small-vorn-$rtt" "small-curl-$rtt")" \
      "$(r "small-vorn-$rtt" "small-wget-$rtt")" "$(r "small-vorntls-$rtt" "small-curl2-$rtt")"
  fi
  if has_case large; then
    printf '%4s ms, large: vorn %s aria2c -j16 (goal: at most 1.00x), %s curl -Z, %s wget -i\n' \
      "$rtt" "$(r "large-vorn-$rtt" "large-aria2c-$rtt")" "$(r "large-vorn-$rtt" "large-curl-$rtt")" \
      "$(r "large-vorn-$rtt" "large-wget-$rtt")"
  fi
  if has_case one; then
    printf '%4s ms, one:   vorn --connections 8 %s aria2c -x8 -s8 (goal: at most 0.90x)\n' \
      "$rtt" "$(r "one-vorn-$rtt" "one-aria2c-$rtt")"
  fi
done
