#!/usr/bin/env bash
# The command-line tool against peers measured in the same run, from a loopback nginx:
#   `vorn get` of one file of N MiB vs `curl -o`, `aria2c` and `wget -O`;
#   `vorn get` of four files of N/4 MiB vs four parallel curl, `aria2c -j 4` and four
#   parallel wget; `vorn get` is timed without the digest check, and again with it;
#   `vorn publish` of a folder of four N/4 MiB files vs `md5sum` file after file;
#   `vorn get --limit-rate 1M` of two files, the rate it kept against the one asked for;
#   `openssl dgst -md5` of the served file: the digest alone, which no checked download
#   can beat (MD5 runs on one core, block after block);
#   `vorn get --connections 8` of one file of M MiB from a second nginx that caps each
#   connection (limit_rate) vs one `curl -o` and `aria2c -x8 -s8`, unchecked and checked,
#   with the bytes that server sent for the file (its access log) against its size;
#   the same download killed (kill -9) a second after it started, then run again: the bytes
#   that server sent for the file over both runs (its access log) against the file's size;
#   the file of M MiB through a proxy that cuts each connection after 2-6 MB, by
#   `vorn get --connections 8` and `aria2c -x8 -s8`;
#   `vorn get` of the four files when the list's own server is down and a mirrors file
#   names the nginx: the time until every file came from the mirror;
#   `vorn get` of one file of P MiB when the list's own server gives 200 KB/s a connection
#   and a mirrors file names a fast one, vs `aria2c -x8 -s8` given both addresses.
# The sides alternate over several rounds; medians of wall time, CPU time (user + system)
# and peak RSS are printed with the ratios. Every file written is compared with the served
# one, and every digest the publisher writes with md5sum's.
# Usage: scripts/bench-cli.sh [ROUNDS]   (default 3)
# Environment: VORN_BENCH_CLI_MIB     size of the single file in MiB; the four files are a
#                                     quarter of it each (default 1024)
#              VORN_BENCH_WARM_MIB    memory touched before each timed run (default 1330, 0: none)
#              VORN_BENCH_LIMIT_MIB   size of each of the two rate-limited files (default 4)
#              VORN_BENCH_CAPPED_MIB  size M of the file from the capped server (default 256)
#              VORN_BENCH_CAPPED_RATE nginx's limit_rate per connection there (default 16m)
#              VORN_BENCH_PACE_MIB    size P of the file from the slow server (default 30)
#              VORN_BENCH_KILL_AFTER  seconds before the first of the two runs is killed
#                                     (default 1)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
mib="${VORN_BENCH_CLI_MIB:-1024}"
[[ "$mib" =~ ^[1-9][0-9]*$ ]] || { echo "VORN_BENCH_CLI_MIB: one whole number of MiB above zero, got '$mib'" >&2; exit 2; }
limit_mib="${VORN_BENCH_LIMIT_MIB:-4}"
[[ "$limit_mib" =~ ^[1-9][0-9]*$ ]] || { echo "VORN_BENCH_LIMIT_MIB: one whole number of MiB above zero, got '$limit_mib'" >&2; exit 2; }
capped_mib="${VORN_BENCH_CAPPED_MIB:-256}"
[[ "$capped_mib" =~ ^[1-9][0-9]*$ ]] || { echo "VORN_BENCH_CAPPED_MIB: one whole number of MiB above zero, got '$capped_mib'" >&2; exit 2; }
capped_rate="${VORN_BENCH_CAPPED_RATE:-16m}"
[[ "$capped_rate" =~ ^[1-9][0-9]*[kKmM]?$ ]] || { echo "VORN_BENCH_CAPPED_RATE: bytes per second as nginx writes them (16m, 512k), got '$capped_rate'" >&2; exit 2; }
pace_mib="${VORN_BENCH_PACE_MIB:-30}"
[[ "$pace_mib" =~ ^[1-9][0-9]*$ ]] || { echo "VORN_BENCH_PACE_MIB: one whole number of MiB above zero, got '$pace_mib'" >&2; exit 2; }
kill_after="${VORN_BENCH_KILL_AFTER:-1}"
[[ "$kill_after" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "VORN_BENCH_KILL_AFTER: seconds, got '$kill_after'" >&2; exit 2; }
source "$root/scripts/lib/bench-common.sh"
vorn="$build/cli/vorn"

# make_bytes PATH BYTES: a random file in the served folder.
make_bytes() {
  head -c "$2" /dev/urandom > "$work/www/$1"
  chmod 644 "$work/www/$1"
}
sum_of() { md5sum "$work/www/$1" | cut -d' ' -f1; }

# The four files live in a folder of their own, which `vorn publish` lists as it is.
mkdir -p "$work/www/activity/ahtml" "$work/www/four" "$work/out"
chmod 755 "$work/www/four"
make_bytes one.bin $((mib * 1024 * 1024))
one_sum="$(sum_of one.bin)"
quarter_mib="$(awk -v m="$mib" 'BEGIN { printf "%g", m / 4 }')"
declare -A quarter_sum
for i in 1 2 3 4; do
  make_bytes "four/q$i.bin" $((mib * 256 * 1024))
  quarter_sum[$i]="$(sum_of "four/q$i.bin")"
done
chmod -R a+rX "$work/www"
start_nginx "$capped_rate"
base="http://127.0.0.1:$port"
capped_base="http://127.0.0.1:$capped_port"
list_page="$work/www/activity/ahtml/downloadIni.html"
# `vorn get` always reads its list from this one address: each part writes its own list.
one_list="$base/one.bin;$one_sum"
four_list=""
: > "$work/aria2-four.txt"
for i in 1 2 3 4; do
  four_list+="$base/four/q$i.bin;${quarter_sum[$i]}|"
  echo "$base/four/q$i.bin" >> "$work/aria2-four.txt"
done
four_list="${four_list%|}"

# aria2c with its defaults (16 MiB disk cache, one connection here) except the allocation:
# its default, prealloc, writes the whole file once before downloading it, which the
# others never do, so none. --no-conf and --no-config keep a user's settings out.
aria2=(aria2c --no-conf -q -x1 -s1 --file-allocation=none --allow-overwrite=true)

fresh_out() { rm -rf "$work/out"; mkdir -p "$work/out"; }
check_one() { # WHO
  cmp -s "$work/out/one.bin" "$work/www/one.bin" || { echo "$1 wrote a wrong one.bin" >&2; exit 1; }
}
check_four() { # WHO
  for i in 1 2 3 4; do
    cmp -s "$work/out/q$i.bin" "$work/www/four/q$i.bin" || { echo "$1 wrote a wrong q$i.bin" >&2; exit 1; }
  done
}

# One file.
printf '%s' "$one_list" > "$list_page"
chmod 644 "$list_page"
for _ in $(seq "$rounds"); do
  fresh_out; warm; measure get1-curl curl -sf -o "$work/out/one.bin" "$base/one.bin"
  check_one curl
  # vorn flushes a finished file to the disk; this peer does the same work.
  fresh_out; warm; measure get1-curl-sync bash -c "curl -sf -o '$work/out/one.bin' '$base/one.bin' && sync '$work/out/one.bin'"
  check_one "curl + sync"
  fresh_out; warm; measure get1-vorn "$vorn" get --server "$base" --dir "$work/out" --no-check
  check_one "vorn get"
  fresh_out; warm; measure get1-aria2c "${aria2[@]}" -d "$work/out" "$base/one.bin"
  check_one aria2c
  fresh_out; warm; measure get1-wget wget --no-config -q -O "$work/out/one.bin" "$base/one.bin"
  check_one wget
  fresh_out; warm; measure get1-vorn-check "$vorn" get --server "$base" --dir "$work/out"
  check_one "vorn get (checked)"
  warm; measure get1-md5 openssl dgst -md5 -r "$work/www/one.bin"
  [ "$(cut -d' ' -f1 < "$work/stdout")" = "$one_sum" ] || { echo "openssl md5 disagrees" >&2; exit 1; }
done

# Four files at once.
printf '%s' "$four_list" > "$list_page"
for _ in $(seq "$rounds"); do
  fresh_out; warm
  measure get4-curl bash -c "for i in 1 2 3 4; do curl -sf -o '$work/out/q'\$i.bin $base/four/q\$i.bin & done; wait"
  check_four curl
  fresh_out; warm; measure get4-vorn "$vorn" get --server "$base" --dir "$work/out" --no-check
  check_four "vorn get"
  fresh_out; warm; measure get4-aria2c "${aria2[@]}" -j 4 -d "$work/out" -i "$work/aria2-four.txt"
  check_four aria2c
  fresh_out; warm
  measure get4-wget bash -c "for i in 1 2 3 4; do wget --no-config -q -O '$work/out/q'\$i.bin $base/four/q\$i.bin & done; wait"
  check_four wget
  fresh_out; warm; measure get4-vorn-check "$vorn" get --server "$base" --dir "$work/out"
  check_four "vorn get (checked)"
done

# Two files under one limit of 1 MiB/s: the run's rate is their bytes over its wall time
# (which also holds the start, the list and the sizes, so it errs low).
make_bytes limit1.bin $((limit_mib * 1024 * 1024))
make_bytes limit2.bin $((limit_mib * 1024 * 1024))
printf '%s' "$base/limit1.bin;$(sum_of limit1.bin)|$base/limit2.bin;$(sum_of limit2.bin)" > "$list_page"
for _ in $(seq "$rounds"); do
  fresh_out; measure get-limit "$vorn" get --server "$base" --dir "$work/out" --no-check --limit-rate 1M
  for f in limit1.bin limit2.bin; do
    cmp -s "$work/out/$f" "$work/www/$f" || { echo "vorn get --limit-rate wrote a wrong $f" >&2; exit 1; }
  done
done

# Publishing: both sides read files that are in the page cache (just written and read
# back above, and the machine has the memory to keep them), so this times the digests.
expected_publish=""
expected_md5sum=""
for i in 1 2 3 4; do
  expected_publish+="http://x/q$i.bin;${quarter_sum[$i]}|"
  expected_md5sum+="${quarter_sum[$i]}  $work/www/four/q$i.bin"$'\n'
done
expected_publish="${expected_publish%|}"
for _ in $(seq "$rounds"); do
  warm
  measure md5sum bash -c "for f in '$work/www/four/'q{1,2,3,4}.bin; do md5sum \"\$f\"; done"
  [ "$(cat "$work/stdout")" = "${expected_md5sum%$'\n'}" ] || {
    echo "md5sum printed:" >&2; cat "$work/stdout" >&2; exit 1; }
  rm -f "$work/published"
  warm
  # Its count of listed files goes to stderr: kept out of the table, shown if it fails.
  if ! (measure publish "$vorn" publish "$work/www/four" --base http://x --out "$work/published" \
      2> "$work/publish.err"); then
    cat "$work/publish.err" >&2; exit 1
  fi
  [ "$(cat "$work/published")" = "$expected_publish" ] || {
    echo "vorn publish wrote '$(cat "$work/published")', md5sum gives '$expected_publish'" >&2; exit 1; }
done

# One file from the server that caps each connection, as a busy mirror does: there the
# connections side by side are what buys speed, not how fast one of them goes. nginx lets
# a connection send its first second's worth at once, so the file has to be many times
# the rate (256 MiB at 16m) for the ratios to mean much.
capped_bytes=$((capped_mib * 1024 * 1024))
make_bytes capped.bin "$capped_bytes"
printf '%s' "$capped_base/capped.bin;$(sum_of capped.bin)" > "$list_page"
check_capped() { # WHO
  cmp -s "$work/out/capped.bin" "$work/www/capped.bin" || { echo "$1 wrote a wrong capped.bin" >&2; exit 1; }
}
# Every byte the capped server sent for capped.bin since its log was emptied (HEAD requests
# log no body bytes); nginx logs a request as it ends, and a connection cut may be noticed
# late, so the log is read once it stops growing.
capped_sent() { awk '$2 == "/capped.bin" { s += $4 } END { print s + 0 }' "$work/logs/capped.log"; }
settle_capped_log() {
  local logged=-1
  for _ in $(seq 25); do
    [ "$(wc -l < "$work/logs/capped.log")" = "$logged" ] && break
    logged="$(wc -l < "$work/logs/capped.log")"
    sleep 0.2
  done
}
# sent_share NAME: what the server sent over the file's size, into $work/NAME.
sent_share() {
  settle_capped_log
  awk -v s="$(capped_sent)" -v b="$capped_bytes" 'BEGIN { print s / b }' >> "$work/$1"
}
for _ in $(seq "$rounds"); do
  fresh_out; warm; measure capped-curl curl -sf -o "$work/out/capped.bin" "$capped_base/capped.bin"
  check_capped curl
  # The later -x and -s replace the array's; -k4M: no piece below 4 MiB. What the server
  # sent beyond the file on such a clean run is the work that splitting a range wasted.
  fresh_out; warm; : > "$work/logs/capped.log"
  measure capped-aria2c "${aria2[@]}" -x8 -s8 -k4M -d "$work/out" "$capped_base/capped.bin"
  check_capped "aria2c -x8 -s8"
  sent_share sent-aria2c
  fresh_out; warm; : > "$work/logs/capped.log"
  measure capped-vorn "$vorn" get --server "$capped_base" --dir "$work/out" --no-check --connections 8
  check_capped "vorn get --connections 8"
  sent_share sent-vorn
  fresh_out; warm
  measure capped-vorn-check "$vorn" get --server "$capped_base" --dir "$work/out" --connections 8
  check_capped "vorn get --connections 8 (checked)"
done

# Killed mid-download, then run again to the end: every byte the capped server sent for
# capped.bin over both runs, against its size, is what the kill cost in pieces fetched
# twice.
beat_kill=0
for _ in $(seq "$rounds"); do
  fresh_out
  : > "$work/logs/capped.log"
  "$vorn" get --server "$capped_base" --dir "$work/out" --no-check --connections 8 > "$work/killed.out" 2>&1 &
  killed_pid=$!
  sleep "$kill_after"
  kill -9 "$killed_pid" 2>/dev/null || true
  status=0
  # Its status is all we want: bash's "Killed" notice stays out of the output.
  wait "$killed_pid" 2>/dev/null || status=$?
  case "$status" in
    137) ;;
    # Done before the kill (a small file, a high rate): both runs are still counted.
    0) beat_kill=$((beat_kill + 1)) ;;
    *) echo "vorn get (to be killed) failed with $status:" >&2; cat "$work/killed.out" >&2; exit 1 ;;
  esac
  measure capped-again "$vorn" get --server "$capped_base" --dir "$work/out" --no-check --connections 8
  check_capped "vorn get, killed then run again"
  sent_share killed
done

# The same file through a proxy that cuts every connection after 2 to 6 MB, as some
# middleboxes do, in front of the uncapped nginx: a piece whose connection is cut has to go
# on at once on a new one for the download to keep its pace.
cat > "$work/cutting-proxy.py" <<'PY'
import random, socket, sys, threading
listen, target = int(sys.argv[1]), int(sys.argv[2])
cuts = random.Random(7)
def relay(src, dst, limit):
    sent = 0
    try:
        while limit is None or sent < limit:
            data = src.recv(65536 if limit is None else min(65536, limit - sent))
            if not data:
                break
            dst.sendall(data)
            sent += len(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def serve(client):
    upstream = socket.create_connection(("127.0.0.1", target))
    threading.Thread(target=relay, args=(client, upstream, None), daemon=True).start()
    relay(upstream, client, cuts.randint(2_000_000, 6_000_000))
    client.close()
    upstream.close()
server = socket.socket()
server.bind(("127.0.0.1", listen))
server.listen(64)
print("ready", flush=True)
while True:
    c, _ = server.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
cut_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cut_base="http://127.0.0.1:$cut_port"
python3 "$work/cutting-proxy.py" "$cut_port" "$port" > "$work/cutting-proxy.out" 2>&1 &
cut_pid=$!
trap 'kill "$cut_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 50); do grep -q ready "$work/cutting-proxy.out" && break; sleep 0.1; done
grep -q ready "$work/cutting-proxy.out" || { echo "the cutting proxy did not start" >&2; cat "$work/cutting-proxy.out" >&2; exit 1; }
printf '%s' "$cut_base/capped.bin;$(sum_of capped.bin)" > "$list_page"
for _ in $(seq "$rounds"); do
  # aria2c retries a cut connection as many times as it takes, as vorn does.
  fresh_out; warm
  measure cut-aria2c "${aria2[@]}" -x8 -s8 -k4M --max-tries=0 -d "$work/out" "$cut_base/capped.bin"
  check_capped "aria2c -x8 -s8 behind the cutting proxy"
  fresh_out; warm
  measure cut-vorn "$vorn" get --server "$cut_base" --dir "$work/out" --no-check --connections 8
  check_capped "vorn get --connections 8 behind the cutting proxy"
done
kill "$cut_pid" 2>/dev/null || true

# The list's own server down (nothing listens at its port), its mirror up: every file
# comes from the mirror, and how long that takes is what a player waits.
dead_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
dead_base="http://127.0.0.1:$dead_port"
down_list=""
for i in 1 2 3 4; do
  down_list+="$dead_base/four/q$i.bin;${quarter_sum[$i]}|"
done
printf '%s' "${down_list%|}" > "$list_page"
printf 'vorn-mirrors 1\nbase: %s\nmirror: %s\n' "$dead_base" "$base" > "$list_page.mirrors"
chmod 644 "$list_page.mirrors"
for _ in $(seq "$rounds"); do
  fresh_out; warm
  measure mirror-down "$vorn" get --server "$base" --dir "$work/out" --no-check
  check_four "vorn get, its list's server down"
done
rm -f "$list_page.mirrors"

# The list's own server slow (200 KB/s a connection, below /slow/) and a fast mirror: a
# file of P MiB from the list, against aria2c given both addresses. What each server sent
# for the file is counted from the slow one's log.
pace_bytes=$((pace_mib * 1024 * 1024))
make_bytes pace.bin "$pace_bytes"
printf '%s' "$base/slow/pace.bin;$(sum_of pace.bin)" > "$list_page"
printf 'vorn-mirrors 1\nbase: %s\nmirror: %s\n' "$base/slow" "$base" > "$list_page.mirrors"
chmod 644 "$list_page.mirrors"
check_pace() { # WHO
  cmp -s "$work/out/pace.bin" "$work/www/pace.bin" || { echo "$1 wrote a wrong pace.bin" >&2; exit 1; }
}
# slow_share NAME: what the slow server sent over the file's size, into $work/NAME.
slow_share() {
  sleep 0.5 # nginx logs a request as it ends
  awk -v b="$pace_bytes" '$1 == "/slow/pace.bin" { s += $2 } END { print s / b }' \
    "$work/logs/slow.log" >> "$work/$1"
}
for _ in $(seq "$rounds"); do
  fresh_out; warm; : > "$work/logs/slow.log"
  measure pace-aria2c "${aria2[@]}" -x8 -s8 -k4M -d "$work/out" "$base/slow/pace.bin" "$base/pace.bin"
  check_pace "aria2c -x8 -s8 with both servers"
  slow_share slow-aria2c
  fresh_out; warm; : > "$work/logs/slow.log"
  measure pace-vorn "$vorn" get --server "$base" --dir "$work/out" --no-check 2> "$work/pace.err"
  check_pace "vorn get, its list's server slow"
  grep -q 'which gives it faster' "$work/pace.err" || { echo "vorn get did not say its move:" >&2; cat "$work/pace.err" >&2; exit 1; }
  slow_share slow-vorn
  fresh_out; warm; : > "$work/logs/slow.log"
  measure pace-vorn8 "$vorn" get --server "$base" --dir "$work/out" --no-check --connections 8 2> "$work/pace.err"
  check_pace "vorn get --connections 8, its list's server slow"
  slow_share slow-vorn8
done
rm -f "$list_page.mirrors"

row() { # NAME LABEL
  printf '%-34s %8s %8s %12.1f\n' "$2" "$(col "$1" 1)" "$(col "$1" 2)" \
    "$(col "$1" 3 | awk '{ print $1 / 1024 }')"
}
# A parallel group's peak RSS is that of its largest process (what the kernel reports for
# waited-for children), not the group's sum.
printf '\n%-34s %8s %8s %12s\n' "median of $rounds" "wall s" "cpu s" "peak RSS MiB"
echo "one file of $mib MiB"
row get1-curl "  curl -o"
row get1-curl-sync "  curl -o, then sync the file"
row get1-aria2c "  aria2c"
row get1-wget "  wget -O"
row get1-vorn "  vorn get --no-check"
row get1-vorn-check "  vorn get (digest checked)"
row get1-md5 "  openssl dgst -md5 (cached)"
echo "four files of $quarter_mib MiB"
row get4-curl "  4 x curl -o in parallel"
row get4-aria2c "  aria2c -j 4"
row get4-wget "  4 x wget -O in parallel"
row get4-vorn "  vorn get --no-check"
row get4-vorn-check "  vorn get (digest checked)"
echo "digests of four files of $quarter_mib MiB"
row md5sum "  md5sum file after file"
row publish "  vorn publish"
echo "two files of $limit_mib MiB"
row get-limit "  vorn get --limit-rate 1M"
echo "one file of $capped_mib MiB, limit_rate $capped_rate per connection"
row capped-curl "  curl -o"
row capped-aria2c "  aria2c -x8 -s8 -k4M"
row capped-vorn "  vorn --connections 8 --no-check"
row capped-vorn-check "  vorn --connections 8 (checked)"
row capped-again "  run again after kill -9"
echo "one file of $capped_mib MiB, every connection cut after 2-6 MB"
row cut-aria2c "  aria2c -x8 -s8 -k4M"
row cut-vorn "  vorn --connections 8 --no-check"
echo "four files of $quarter_mib MiB, the list's server down"
row mirror-down "  vorn get, all from the mirror"
echo "one file of $pace_mib MiB, the list's server at 200 KB/s a connection, a fast mirror"
row pace-aria2c "  aria2c -x8 -s8 -k4M, both URLs"
row pace-vorn "  vorn get --no-check"
row pace-vorn8 "  vorn --connections 8 --no-check"

w() { ratio "$(col "$1" 1)" "$(col "$2" 1)"; }
c() { ratio "$(col "$1" 2)" "$(col "$2" 2)"; }
echo
printf 'get, 1 file:   wall %s curl (goal: at most 0.80x), %s curl + sync, cpu %s curl; wall %s aria2c, %s wget; checked: wall %s curl\n' \
  "$(w get1-vorn get1-curl)" "$(w get1-vorn get1-curl-sync)" "$(c get1-vorn get1-curl)" \
  "$(w get1-vorn get1-aria2c)" "$(w get1-vorn get1-wget)" "$(w get1-vorn-check get1-curl)"
printf 'get, 4 files:  wall %s 4 x curl, cpu %s 4 x curl; wall %s aria2c, %s 4 x wget; checked: wall %s 4 x curl\n' \
  "$(w get4-vorn get4-curl)" "$(c get4-vorn get4-curl)" "$(w get4-vorn get4-aria2c)" \
  "$(w get4-vorn get4-wget)" "$(w get4-vorn-check get4-curl)"
printf 'checked:       1 file: wall %s --no-check (goal: at most 1.15x), %s curl + sync (goal: at most 0.75x); 4 files: wall %s --no-check\n' \
  "$(w get1-vorn-check get1-vorn)" "$(w get1-vorn-check get1-curl-sync)" "$(w get4-vorn-check get4-vorn)"
printf 'digest floor:  1 file: checked wall %s openssl md5 of the cached file alone, --no-check wall %s it\n' \
  "$(w get1-vorn-check get1-md5)" "$(w get1-vorn get1-md5)"
printf 'publish:       wall %s md5sum file after file (goal: below 1.00x), cpu %s md5sum\n' \
  "$(w publish md5sum)" "$(c publish md5sum)"
printf 'limit-rate 1M: two files of %s MiB in %s s: %s MiB/s, %s the limit (goal: within 0.90x to 1.10x)\n' \
  "$limit_mib" "$(col get-limit 1)" \
  "$(awk -v m="$limit_mib" -v s="$(col get-limit 1)" 'BEGIN { printf "%.3f", 2 * m / s }')" \
  "$(awk -v m="$limit_mib" -v s="$(col get-limit 1)" 'BEGIN { printf "%.2fx", 2 * m / s }')"
printf 'capped server: vorn --connections 8 wall %s aria2c -x8 -s8 (goal: at most 1.20x), %s one curl (goal: at most 0.35x); checked: %s aria2c\n' \
  "$(w capped-vorn capped-aria2c)" "$(w capped-vorn capped-curl)" "$(w capped-vorn-check capped-aria2c)"
printf 'clean run:     the capped server sent %s the file to vorn --connections 8 (goal: at most 1.01x), %s to aria2c -x8 -s8\n' \
  "$(col sent-vorn 1 | awk '{ printf "%.3fx", $1 }')" "$(col sent-aria2c 1 | awk '{ printf "%.3fx", $1 }')"
printf 'cut connections: vorn --connections 8 wall %s aria2c -x8 -s8 (goal: at most 2.00x)\n' \
  "$(w cut-vorn cut-aria2c)"
printf 'killed at %s s: the server sent %s the file over both runs (goal: at most 1.25x)%s\n' \
  "$kill_after" "$(col killed 1 | awk '{ printf "%.2fx", $1 }')" \
  "$([ "$beat_kill" = 0 ] || echo "; $beat_kill of $rounds runs finished before the kill")"
printf 'mirror:        the list'"'"'s server down, every file from the mirror in %s s (goal: within 20 s)\n' \
  "$(col mirror-down 1)"
printf 'slow server:   vorn get wall %s aria2c -x8 -s8 with both URLs, --connections 8 %s; the slow server sent %s the file to vorn, %s to vorn --connections 8, %s to aria2c\n' \
  "$(w pace-vorn pace-aria2c)" "$(w pace-vorn8 pace-aria2c)" \
  "$(col slow-vorn 1 | awk '{ printf "%.3fx", $1 }')" "$(col slow-vorn8 1 | awk '{ printf "%.3fx", $1 }')" \
  "$(col slow-aria2c 1 | awk '{ printf "%.3fx", $1 }')"
