#!/usr/bin/env bash
# A whole batch of four 256 MiB files through the window versus four parallel `curl -o`
# of the same files from the same loopback nginx, alternating over several rounds.
# The window starts each worker a second after the previous one, or as soon as that one
# has ended; the batch is run both that way and with no spacing, which measures the
# transfer machinery alone, and once more with the digest check, beside four curls
# followed by a sync of their files (the window flushes what it writes). Prints medians,
# the ratios, and how many times a second the UI thread redrew the progress bar. Every
# file the window writes is checked against the served one.
# Then a batch of 200 files of 20 KB, downloaded and checked, through the window versus
# `vorn get` of the same list, `aria2c -j 5` with the same digests checked and `wget -i`
# (one file after the other over one connection, nothing checked or flushed), where the
# work for each file matters more than the bytes.
# Usage: scripts/bench-window.sh [ROUNDS]   (default 3)
# Environment: VORN_BENCH_WINDOW_MIB  size of each file in MiB (default 256)
#              VORN_BENCH_WARM_MIB    memory touched before each batch (default 1330, 0: none)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
mib="${VORN_BENCH_WINDOW_MIB:-256}"
[[ "$mib" =~ ^[1-9][0-9]*$ ]] || { echo "VORN_BENCH_WINDOW_MIB: one whole number of MiB above zero, got '$mib'" >&2; exit 2; }
source "$root/scripts/lib/bench-common.sh"

start_nginx
mkdir -p "$work/www/activity/ahtml" "$work/out"
list=""
for i in 1 2 3 4; do
  make_file "p$i.pak" "$mib"
  list+="http://127.0.0.1:$port/p$i.pak;$(md5sum "$work/www/p$i.pak" | cut -d' ' -f1)|"
done
printf '%s' "${list%|}" > "$work/www/activity/ahtml/downloadIni.html"
chmod -R a+rX "$work/www"

run_window() { # SPACING_MS NAME [CHECK]
  rm -rf "$work/out"; mkdir -p "$work/out"; warm
  if ! xvfb-run -a -s "-screen 0 1024x768x24" "$bin/bench_window" "http://127.0.0.1:$port" \
      "$work/out" "$1" ${3:-} 2> "$work/window.err" | tail -1 >> "$work/$2"; then
    echo "bench_window failed:" >&2; tail -20 "$work/window.err" >&2; exit 1
  fi
  check_out window
}
run_curl() {
  rm -rf "$work/out"; mkdir -p "$work/out"; warm
  measure curl bash -c "for i in 1 2 3 4; do curl -sf -o '$work/out/p'\$i.pak http://127.0.0.1:$port/p\$i.pak & done; wait"
  check_out curl
  # The same, with the files flushed to the disk as the window flushes them.
  rm -rf "$work/out"; mkdir -p "$work/out"; warm
  measure curl-sync bash -c "for i in 1 2 3 4; do curl -sf -o '$work/out/p'\$i.pak http://127.0.0.1:$port/p\$i.pak & done; wait; sync '$work/out/'p?.pak"
  check_out "curl + sync"
}
# The small batch: its own list page under /small, 200 files of 20 KB.
mkdir -p "$work/www/small/activity/ahtml"
small_list=""
: > "$work/aria2.txt"
: > "$work/wget.txt"
for i in $(seq 200); do
  head -c 20480 /dev/urandom > "$work/www/small/s$i.bin"
  sum=$(md5sum "$work/www/small/s$i.bin" | cut -d' ' -f1)
  small_list+="http://127.0.0.1:$port/small/s$i.bin;$sum|"
  printf 'http://127.0.0.1:%s/small/s%s.bin\n  checksum=md5=%s\n' "$port" "$i" "$sum" >> "$work/aria2.txt"
  printf 'http://127.0.0.1:%s/small/s%s.bin\n' "$port" "$i" >> "$work/wget.txt"
done
printf '%s' "${small_list%|}" > "$work/www/small/activity/ahtml/downloadIni.html"
chmod -R a+rX "$work/www"

run_small_window() {
  rm -rf "$work/out"; mkdir -p "$work/out"
  if ! xvfb-run -a -s "-screen 0 1024x768x24" "$bin/bench_window" "http://127.0.0.1:$port/small" \
      "$work/out" 1000 CHECK 2> "$work/window.err" | tail -1 >> "$work/small-window"; then
    echo "bench_window (200 files) failed:" >&2; tail -20 "$work/window.err" >&2; exit 1
  fi
  check_small window
}
run_small_aria2() {
  rm -rf "$work/out"; mkdir -p "$work/out"
  measure small-aria2 aria2c -q -j 5 --check-integrity=true --allow-overwrite=true \
    --auto-file-renaming=false -d "$work/out" -i "$work/aria2.txt"
  check_small aria2c
}
run_small_vorn() {
  rm -rf "$work/out"; mkdir -p "$work/out"
  measure small-vorn "$build/cli/vorn" get --server "http://127.0.0.1:$port/small" --dir "$work/out"
  check_small "vorn get"
}
run_small_wget() {
  rm -rf "$work/out"; mkdir -p "$work/out"
  measure small-wget wget --no-config -q -P "$work/out" -i "$work/wget.txt"
  check_small "wget -i"
}
check_small() { # WHO
  for i in $(seq 200); do
    cmp -s "$work/out/s$i.bin" "$work/www/small/s$i.bin" || { echo "$1 wrote a wrong s$i.bin" >&2; exit 1; }
  done
}

check_out() { # WHO
  for i in 1 2 3 4; do
    cmp -s "$work/out/p$i.pak" "$work/www/p$i.pak" || { echo "$1 wrote a wrong p$i.pak" >&2; exit 1; }
  done
}

for r in $(seq "$rounds"); do
  run_curl
  run_window 0 window-0
  run_window 1000 window-1000
  run_window 1000 window-check CHECK
  run_small_aria2
  run_small_wget
  run_small_vorn
  run_small_window
done

printf '\nfour files of %s MiB\n%-26s %8s %8s %10s\n' "$mib" "median of $rounds" "wall s" "cpu s" "redraws/s"
printf '%-26s %8s %8s %10s\n' "4 x curl in parallel" "$(col curl 1)" "$(col curl 2)" "-"
printf '%-26s %8s %8s %10s\n' "4 x curl, then sync" "$(col curl-sync 1)" "$(col curl-sync 2)" "-"
printf '%-26s %8s %8s %10s\n' "window, workers together" "$(col window-0 1)" "$(col window-0 2)" "$(col window-0 4)"
printf '%-26s %8s %8s %10s\n' "window, spacing rule" "$(col window-1000 1)" "$(col window-1000 2)" "$(col window-1000 4)"
printf '%-26s %8s %8s %10s\n' "window, checked" "$(col window-check 1)" "$(col window-check 2)" "$(col window-check 4)"
printf '\nwindow (no spacing): wall %s curl, cpu %s curl; with the 1 s spacing: wall %s curl\n' \
  "$(ratio "$(col window-0 1)" "$(col curl 1)")" "$(ratio "$(col window-0 2)" "$(col curl 2)")" \
  "$(ratio "$(col window-1000 1)" "$(col curl 1)")"
printf 'window, checked: wall %s 4 x curl then sync (goal: at most 1.20x)\n' \
  "$(ratio "$(col window-check 1)" "$(col curl-sync 1)")"
printf '\n200 files of 20 KB, downloaded and checked\n%-26s %8s %8s\n' "median of $rounds" "wall s" "cpu s"
printf '%-26s %8s %8s\n' "wget -i (nothing checked)" "$(col small-wget 1)" "$(col small-wget 2)"
printf '%-26s %8s %8s\n' "aria2c -j 5" "$(col small-aria2 1)" "$(col small-aria2 2)"
printf '%-26s %8s %8s\n' "vorn get" "$(col small-vorn 1)" "$(col small-vorn 2)"
printf '%-26s %8s %8s\n' "window, 1 s spacing" "$(col small-window 1)" "$(col small-window 2)"
printf '\nvorn get: wall %s wget -i (goal: at most 3x), %s aria2c\n' \
  "$(ratio "$(col small-vorn 1)" "$(col small-wget 1)")" "$(ratio "$(col small-vorn 1)" "$(col small-aria2 1)")"
printf 'window: wall %s vorn get (goal: at most 1.30x), %s aria2c\n' \
  "$(ratio "$(col small-window 1)" "$(col small-vorn 1)")" "$(ratio "$(col small-window 1)" "$(col small-aria2 1)")"
