#!/usr/bin/env bash
# Many small files in one batch, from a loopback nginx: `vorn get` of N files (checked)
# beside `wget -i` followed by a sync, the same files in the same run. Prints the medians
# of wall time and peak RSS with the ratio, and vorn's thread count sampled through the
# run (its first seconds and its peak: a pool that grew with the files would show here).
# Then the same batch through the window (on a virtual display), checked: its wall time
# and the longest time its UI thread went without turning its event loop while files ended
# in bursts. Fails when vorn's peak RSS passes the limit.
# Usage: scripts/bench-many.sh [ROUNDS]   (default 3)
# Environment: VORN_BENCH_MANY_FILES      how many files (default 5000)
#              VORN_BENCH_MANY_KIB        size of each in KiB (default 8)
#              VORN_BENCH_MANY_RSS_MIB    the limit on vorn's peak RSS (default 64; 0: report only)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
files="${VORN_BENCH_MANY_FILES:-5000}"
kib="${VORN_BENCH_MANY_KIB:-8}"
rss_limit="${VORN_BENCH_MANY_RSS_MIB:-64}"
for v in files kib rss_limit; do
  [[ "${!v}" =~ ^[0-9]+$ ]] || { echo "bench-many.sh: $v must be a whole number, got '${!v}'" >&2; exit 2; }
done
[ "$files" -gt 0 ] || { echo "VORN_BENCH_MANY_FILES must be above zero" >&2; exit 2; }
source "$root/scripts/lib/bench-common.sh"
vorn="$build/cli/vorn"

mkdir -p "$work/www/activity/ahtml" "$work/www/many"
python3 - "$work/www/many" "$files" "$kib" << 'PY'
import os, sys
folder, n, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(n):
    with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
        f.write(os.urandom(kib * 1024))
PY
chmod -R a+rX "$work/www"
start_nginx
base="http://127.0.0.1:$port"
(cd "$work/www/many" && md5sum -- *.bin) |
  awk -v b="$base/many/" '{ printf "%s%s%s;%s", (NR > 1 ? "|" : ""), b, $2, $1 }' \
    > "$work/www/activity/ahtml/downloadIni.html"
sed "s|^|$base/many/|" <(cd "$work/www/many" && ls) > "$work/urls.txt"
chmod 644 "$work/www/activity/ahtml/downloadIni.html"

# Each run writes into a folder of its own, and none is removed before the end: on ext4
# without a journal (these machines'), a new file is placed past every inode freed in the
# last minute, a search that flushes going on at the same time make costly, so an rm -rf
# before each run charged the tool that flushes as it goes for the benchmark's own
# clean-up, a cost no player's folder has.
runs=0
fresh_out() { runs=$((runs + 1)); out="$work/out.$runs"; mkdir -p "$out"; }
check_out() { # WHO
  diff -rq -x DownloadVorn.ini "$work/www/many" "$out" > /dev/null ||
    { echo "$1 did not fetch every file byte-exact" >&2; exit 1; }
}
# threads_of PID: samples the thread count of PID every 50 ms until it ends, into
# $work/threads (one line per sample).
threads_of() {
  : > "$work/threads"
  while [ -r "/proc/$1/status" ]; do
    awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2> /dev/null >> "$work/threads" || true
    sleep 0.05
  done
}

for _ in $(seq "$rounds"); do
  fresh_out; warm
  measure many-wget bash -c "cd '$out' && wget --no-config -q -i '$work/urls.txt' && sync"
  check_out "wget -i"
  fresh_out; warm
  /usr/bin/time -f "%e %U %S %M" -o "$work/t" "$vorn" get --server "$base" --dir "$out" \
    > "$work/stdout" 2>&1 &
  timer=$!
  vpid=""
  for _ in $(seq 100); do
    vpid="$(pgrep -P "$timer" -x vorn || true)"
    [ -n "$vpid" ] || ! kill -0 "$timer" 2> /dev/null && break
    sleep 0.01
  done
  [ -z "$vpid" ] || threads_of "$vpid"
  wait "$timer" || { cat "$work/stdout" >&2; echo "vorn get failed" >&2; exit 1; }
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/t" >> "$work/many-vorn"
  check_out "vorn get"
  fresh_out
  if ! xvfb-run -a -s "-screen 0 1024x768x24" "$bin/bench_window" "$base" "$out" 1000 CHECK \
      2> "$work/window.err" | tail -1 >> "$work/many-window"; then
    echo "bench_window failed:" >&2; tail -20 "$work/window.err" >&2; exit 1
  fi
  check_out window
  if [ -s "$work/threads" ]; then
    # The first 20 samples (a second) against the peak of the whole run.
    echo "$(head -20 "$work/threads" | sort -n | tail -1) $(sort -n "$work/threads" | tail -1)" >> "$work/many-threads"
  fi
done

printf '%-34s %10s %10s\n' "$files files of $kib KiB" "wall s" "peak RSS MiB"
row() { printf '%-34s %10s %10.1f\n' "$2" "$(col "$1" 1)" "$(awk -v k="$(col "$1" 3)" 'BEGIN { print k / 1024 }')"; }
row many-wget "  wget -i, then sync"
row many-vorn "  vorn get (digests checked)"
rss_mib="$(awk -v k="$(col many-vorn 3)" 'BEGIN { printf "%.1f", k / 1024 }')"
threads="-"
[ -s "$work/many-threads" ] && threads="$(col many-threads 1) in its first second, $(col many-threads 2) at most"
printf '%-34s %10s %10s\n' "  window (checked)" "$(col many-window 1)" "-"
echo
printf 'window:        wall %s vorn get; longest pause of its UI thread %s ms (goal: at most 100 ms)\n' \
  "$(ratio "$(col many-window 1)" "$(col many-vorn 1)")" "$(sort -n -k5 "$work/many-window" | tail -1 | cut -d' ' -f5)"
printf 'many files:    wall %s wget -i + sync (goal: at most 2x); peak RSS %s MiB (goal: under %s MiB); threads %s\n' \
  "$(ratio "$(col many-vorn 1)" "$(col many-wget 1)")" "$rss_mib" "$rss_limit" "$threads"
if [ "$rss_limit" -gt 0 ] && awk -v r="$rss_mib" -v l="$rss_limit" 'BEGIN { exit !(r >= l) }'; then
  echo "vorn get's peak RSS $rss_mib MiB is over the $rss_limit MiB limit" >&2
  exit 1
fi
