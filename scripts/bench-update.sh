#!/usr/bin/env bash
# Updates and repairs from a loopback nginx: `vorn get` of version 2 into the folder that
# holds version 1, beside zsync (`zsyncmake` on the server's side, `zsync -i` with the old
# copy) in the same run, for five changes:
#   (a) 10 scattered changes of 1 MiB in place;
#   (b) 1 MiB inserted at 10 % and 1 MiB deleted at 60 %;
#   (c) the same version, one byte flipped in the local copy (a repair);
#   (d) new content that shares nothing with the old (what the index costs);
#   (e) 2000 files of 20 KB of which 20 changed (zsync: one control file a file);
# and the updates of (a) and (b) killed (kill -9) at random moments, each run again to
# the end: byte-exact, and what the server sent against one uninterrupted update.
# vorn's side is what a publisher and a player do: `vorn publish` of each version (its
# chunk indexes beside the files), `vorn get` of version 1 into a folder, then `vorn get`
# of version 2 into the same folder, run again while it fails (at most 3 runs). For each
# side it prints the bytes nginx sent (headers, lists, indexes and control files
# included, from its access log), the requests, the wall time, the peak extra disk (the
# folder's usage sampled through the run) and the peak RSS, whether the folder ended
# byte-exact (MD5 against version 2) and in how many runs; then the ratios.
# Usage: scripts/bench-update.sh [ROUNDS]   (default 1)
# Environment: VORN_BENCH_UPDATE_MIB     the large file's size in MiB (default 1024, at least 16)
#              VORN_BENCH_UPDATE_FILES   how many small files in (e) (default 2000)
#              VORN_BENCH_UPDATE_CHANGED how many of them change (default 20)
#              VORN_BENCH_UPDATE_KB      each small file's size in KB of 1000 (default 20)
#              VORN_BENCH_UPDATE_CASES   which of a b c d e (default all)
#              VORN_BENCH_UPDATE_TIMEOUT seconds any one run may take (default 600)
#              VORN_BENCH_UPDATE_KILLS   updates killed (kill -9) at a random moment in (a)
#                                        and (b) each, then run to the end (default 20, 0: none)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-1}"
mib="${VORN_BENCH_UPDATE_MIB:-1024}"
files="${VORN_BENCH_UPDATE_FILES:-2000}"
changed="${VORN_BENCH_UPDATE_CHANGED:-20}"
kb="${VORN_BENCH_UPDATE_KB:-20}"
cases="${VORN_BENCH_UPDATE_CASES:-a b c d e}"
timeout_s="${VORN_BENCH_UPDATE_TIMEOUT:-600}"
kills="${VORN_BENCH_UPDATE_KILLS:-20}"
[[ "$kills" =~ ^[0-9]+$ ]] || { echo "VORN_BENCH_UPDATE_KILLS must be a whole number, got '$kills'" >&2; exit 2; }
for v in mib files changed kb timeout_s; do
  [[ "${!v}" =~ ^[1-9][0-9]*$ ]] || { echo "bench-update.sh: $v must be a whole number above zero, got '${!v}'" >&2; exit 2; }
done
# Ten changes of 1 MiB, each in its own tenth of the file.
[ "$mib" -ge 16 ] || { echo "VORN_BENCH_UPDATE_MIB must be at least 16, got '$mib'" >&2; exit 2; }
[ "$changed" -le "$files" ] || { echo "VORN_BENCH_UPDATE_CHANGED ($changed) is more than the files ($files)" >&2; exit 2; }
[[ "$cases" =~ [a-e] ]] || { echo "VORN_BENCH_UPDATE_CASES names no case" >&2; exit 2; }
for k in $cases; do
  case "$k" in a | b | c | d | e) ;; *) echo "VORN_BENCH_UPDATE_CASES: a, b, c, d or e, got '$k'" >&2; exit 2 ;; esac
done
for tool in nginx zsync zsyncmake curl python3 md5sum du strace; do
  command -v "$tool" > /dev/null || { echo "bench-update.sh needs $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "bench-update.sh needs /usr/bin/time (scripts/install-deps.sh installs it)" >&2; exit 2; }
source "$root/scripts/lib/bench-common.sh"
vorn="$build/cli/vorn"
# vorn's records (the digests it remembers between runs) stay in the work folder, so the
# runs start from what this script made and nothing of a user's is read or changed.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"
trap 'exit 130' INT
trap 'exit 143' TERM

# The server: www/game is version 1's or version 2's folder and www/activity/ahtml the
# list `vorn publish` wrote for it (a link switched between the two), www/zsync the control files of
# version 2. Every request is logged with the bytes sent, headers included.
read -r port < <(python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
log="$work/logs/access.log"
cat > "$work/nginx.conf" << CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
  log_format update '\$request_method \$uri \$status \$body_bytes_sent \$bytes_sent';
  access_log $log update;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    default_type application/octet-stream;
  }
}
CONF
echo up > "$work/www/up.txt"
chmod 644 "$work/www/up.txt"
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "$base/up.txt" && break
  sleep 0.1
done
curl -s -o /dev/null "$base/up.txt" || { echo "nginx did not start" >&2; cat "$work/logs/error.log" >&2; exit 1; }

# settle_log: nginx logs a request as it ends; waits (at most 5 s) until the log stops
# growing.
settle_log() {
  local lines=-1
  for _ in $(seq 25); do
    [ "$(wc -l < "$log")" = "$lines" ] && break
    lines="$(wc -l < "$log")"
    sleep 0.2
  done
}
# served: "bytes requests gets-of-game-files control-bytes" from the log since it was last
# emptied; the control bytes are all but the files' own (lists, indexes, control files).
served() {
  settle_log
  awk '{ b += $5; n++ }
    $2 ~ /^\/game\// && $2 !~ /\.vornidx$/ { if ($1 == "GET") g++; next }
    { c += $5 }
    END { printf "%d %d %d %d\n", b, n, g, c }' "$log"
}

# timed_run NAME DIR BEFORE COMMAND...: runs the command (bounded by the time-out) while
# sampling DIR's usage on disk every 50 ms (at most the time-out's worth of samples);
# appends "status wall rss_kib peak_extra_bytes" to $work/NAME.run, the extra counted from
# BEFORE (the folder's usage before the first of a side's runs). Never fails itself.
usage_of() { # a file removed while du runs makes it complain, not stop
  local u
  u="$(du -sB1 "$1" 2> /dev/null | cut -f1)" || true
  echo "${u:-0}"
}
timed_run() {
  local name="$1" dir="$2" before="$3"; shift 3
  local peak now status=0 pid
  peak="$(usage_of "$dir")"
  /usr/bin/time -f "%e %M" -o "$work/t" timeout "$timeout_s" "$@" > "$work/$name.out" 2>&1 &
  pid=$!
  for _ in $(seq $((timeout_s * 20))); do
    kill -0 "$pid" 2> /dev/null || break
    now="$(usage_of "$dir")"
    [ "$now" -gt "$peak" ] && peak="$now"
    sleep 0.05
  done
  wait "$pid" || status=$?
  now="$(usage_of "$dir")"
  [ "$now" -gt "$peak" ] && peak="$now"
  # /usr/bin/time writes "Command exited with non-zero status N" first when it fails.
  echo "$status $(tail -1 "$work/t") $((peak > before ? peak - before : 0))" >> "$work/$name.run"
}

# exact DIR SRC: every file of SRC (the version served) is in DIR, byte for byte.
exact() {
  local f
  for f in "$2"/*; do
    case "$f" in *.vornidx) continue ;; esac
    cmp -s "$f" "$1/$(basename "$f")" || return 1
  done
}

# The versions. make_random PATH MIB writes random bytes; edit SRC DST KIND makes the
# changed versions from SRC.
make_random() { head -c $(($2 * 1024 * 1024)) /dev/urandom > "$1"; }
edit() { python3 "$root/scripts/lib/edit-version.py" "$1" "$2" "$3"; }
make_small() { # FOLDER COUNT BYTES
  python3 - "$@" << 'PY'
import os, sys
folder, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.makedirs(folder, exist_ok=True)
for i in range(n):
    with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
        f.write(os.urandom(size))
PY
}

# serve N: version N's folder and list are the server's.
serve() {
  ln -sfn "$work/v$1" "$work/www/game"
  ln -sfn "$work/list$1" "$work/www/activity/ahtml"
}
publish() { # N
  rm -rf "$work/list$1"
  mkdir -p "$work/list$1"
  "$vorn" publish "$work/v$1" --base "$base/game" --out "$work/list$1/downloadIni.html" \
    > "$work/publish.out" 2>&1 || { cat "$work/publish.out" >&2; exit 1; }
  chmod -R a+rX "$work/v$1" "$work/list$1"
}
zsync_make() { # every file of version 2, its control file in www/zsync
  local f
  rm -rf "$work/www/zsync"
  mkdir -p "$work/www/zsync"
  for f in "$work/v2"/*; do
    case "$f" in *.vornidx) continue ;; esac
    (cd "$work/www/zsync" && zsyncmake -o "$(basename "$f").zsync" -u "$base/game/$(basename "$f")" "$f" \
      > /dev/null 2>&1) || { echo "zsyncmake failed on $f" >&2; exit 1; }
  done
  chmod -R a+rX "$work/www/zsync"
}
list_url="$base/activity/ahtml/downloadIni.html"
mkdir -p "$work/www/activity"
chmod 755 "$work/www/activity"

# One case: versions 1 and 2 are in $work/v1 and $work/v2, published; $flip set for (c).
# The player's folder gets version 1 from vorn get, the zsync folder a copy of it.
declare -A zsync_control
run_case() { # CASE ROUNDS
  local k="$1" r f runs status sent line before
  for r in $(seq "$2"); do
    rm -rf "$work/vorn" "$work/zs"
    mkdir -p "$work/vorn" "$work/zs"
    serve 1
    timeout "$timeout_s" "$vorn" get -q "$list_url" --dir "$work/vorn" > "$work/get1.out" 2>&1 || {
      echo "($k) vorn get of version 1 failed:" >&2; cat "$work/get1.out" >&2; exit 1; }
    exact "$work/vorn" "$work/v1" || { echo "($k) vorn get of version 1 is not byte-exact" >&2; exit 1; }
    for f in "$work/v1"/*; do
      case "$f" in *.vornidx) continue ;; esac
      cp "$f" "$work/zs/"
    done
    if [ "$k" = c ]; then
      # The player's copy damaged: written as a program would, so its time changes.
      edit "$work/v1/game.pak" "$work/flipped" flip
      for dir in "$work/vorn" "$work/zs"; do cat "$work/flipped" > "$dir/game.pak"; done
      rm -f "$work/flipped"
    fi
    serve 2
    sync
    # vorn: run again while it fails, at most 3 runs, everything summed over them.
    runs=0
    rm -f "$work/vorn-$k.run"
    : > "$log"
    before="$(usage_of "$work/vorn")"
    for _ in 1 2 3; do
      runs=$((runs + 1))
      warm
      timed_run "vorn-$k" "$work/vorn" "$before" "$vorn" get -q "$list_url" --dir "$work/vorn"
      status="$(tail -1 "$work/vorn-$k.run" | cut -d' ' -f1)"
      [ "$status" = 0 ] && break
      cp "$work/vorn-$k.out" "$work/vorn-$k.out.$runs"
    done
    sent="$(served)"
    exact "$work/vorn" "$work/v2" && line="yes" || line="no"
    awk -v runs="$runs" -v sent="$sent" -v exact="$line" -v last="$status" '
      { w += $2; if ($3 > m) m = $3; if ($4 > d) d = $4 }
      END { split(sent, s, " "); printf "%s %d %d %.2f %d %d %s %d %s %d\n", s[1], s[2], s[3], w, d, m, exact, runs, last, s[4] }' \
      "$work/vorn-$k.run" >> "$work/vorn-$k"
    if [ "$k" = e ]; then
      # Which of the files an update opens at all, read or written: back to version 1
      # (the same files change), once more, traced, untimed.
      serve 1
      timeout "$timeout_s" strace -f -qq -e trace=open,openat,openat2 -o "$work/opened" \
        "$vorn" get -q "$list_url" --dir "$work/vorn" > "$work/traced.out" 2>&1 || {
        echo "(e) vorn get of version 1 again, traced, failed:" >&2; cat "$work/traced.out" >&2; exit 1; }
      { grep -oE "\"$work/vorn/[^\"/]+\"" "$work/opened" || true; } | tr -d '"' | sed 's|.*/||' |
        { grep -Fxf <(cd "$work/v1" && ls) || true; } | sort -u | wc -l >> "$work/opened-e"
      serve 2
    fi
    # zsync: one run, from the control file of each file of version 2.
    rm -f "$work/zsync-$k.run"
    : > "$log"
    warm
    timed_run "zsync-$k" "$work/zs" "$(usage_of "$work/zs")" bash -c '
      cd "$1" && shift && for f in "$@"; do
        zsync -q -i "$f" -o "$f" "'"$base"'/zsync/$f.zsync" || exit 1
      done' _ "$work/zs" $(cd "$work/v2" && ls | grep -v '\.vornidx$')
    status="$(tail -1 "$work/zsync-$k.run" | cut -d' ' -f1)"
    [ "$status" = 0 ] || { echo "($k) zsync failed:" >&2; tail -5 "$work/zsync-$k.out" >&2; }
    sent="$(served)"
    exact "$work/zs" "$work/v2" && line="yes" || line="no"
    awk -v sent="$sent" -v exact="$line" -v last="$status" '
      { w += $2; if ($3 > m) m = $3; if ($4 > d) d = $4 }
      END { split(sent, s, " "); printf "%s %d %d %.2f %d %d %s 1 %s %d\n", s[1], s[2], s[3], w, d, m, exact, last, s[4] }' \
      "$work/zsync-$k.run" >> "$work/zsync-$k"
  done
}

# kill_trials CASE: $kills times, from version 1 in the player's folder, the update to
# version 2 killed (kill -9) at a moment drawn between its start and the uninterrupted
# run's wall time, then run again (at most 3 runs) to the end; appends to
# $work/kills-CASE "exact sent_bytes runs_after" for each.
kill_trials() {
  local k="$1" wall at pid status runs exact_now
  wall="$(col "vorn-$k" 4)"
  rm -f "$work/kills-$k"
  RANDOM=$((7 + $(printf '%d' "'$k")))
  for _ in $(seq "$kills"); do
    # Back to version 1 (itself an update the other way), checked.
    serve 1
    timeout "$timeout_s" "$vorn" get -q "$list_url" --dir "$work/vorn" > "$work/get1.out" 2>&1 || {
      echo "($k) vorn get back to version 1 failed:" >&2; cat "$work/get1.out" >&2; exit 1; }
    exact "$work/vorn" "$work/v1" || { echo "($k) vorn get back to version 1 is not byte-exact" >&2; exit 1; }
    serve 2
    : > "$log"
    at="$(awk -v w="$wall" -v r="$RANDOM" 'BEGIN { printf "%.3f", w * r / 32768 }')"
    "$vorn" get -q "$list_url" --dir "$work/vorn" > "$work/killed.out" 2>&1 &
    pid=$!
    sleep "$at"
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    runs=0
    for _ in 1 2 3; do
      runs=$((runs + 1))
      status=0
      timeout "$timeout_s" "$vorn" get -q "$list_url" --dir "$work/vorn" > "$work/after-kill.out" 2>&1 || status=$?
      [ "$status" = 0 ] && break
      cp "$work/after-kill.out" "$work/after-kill-$k.out"
    done
    exact "$work/vorn" "$work/v2" && exact_now=yes || exact_now=no
    echo "$exact_now $(served | cut -d' ' -f1) $runs $at" >> "$work/kills-$k"
  done
}

# The large file's version 1, shared by (a) to (d); each case makes its version 2.
has_case() { [[ " $cases " == *" $1 "* ]]; }
large_cases=0
for k in a b c d; do has_case "$k" && large_cases=1; done
if [ "$large_cases" = 1 ]; then
  mkdir -p "$work/v1"
  make_random "$work/v1/game.pak" "$mib"
  publish 1
  index_bytes="$(stat -c %s "$work/v1/game.pak.vornidx" 2> /dev/null || echo 0)"
fi
file_bytes=$((mib * 1024 * 1024))
for k in a b c d; do
  has_case "$k" || continue
  rm -rf "$work/v2"
  mkdir -p "$work/v2"
  case "$k" in
    a) edit "$work/v1/game.pak" "$work/v2/game.pak" scattered ;;
    b) edit "$work/v1/game.pak" "$work/v2/game.pak" shifted ;;
    c) cp "$work/v1/game.pak" "$work/v2/game.pak" ;;
    d) make_random "$work/v2/game.pak" "$mib" ;;
  esac
  publish 2
  zsync_make
  zsync_control["$k"]="$(stat -c %s "$work/www/zsync/game.pak.zsync")"
  run_case "$k" "$rounds"
  case "$k" in a | b) [ "$kills" = 0 ] || kill_trials "$k" ;; esac
done
rm -rf "$work/vorn" "$work/zs" "$work/v1" "$work/v2" "$work/list1" "$work/list2"

small_bytes=$((kb * 1000))
if has_case e; then
  make_small "$work/v1" "$files" "$small_bytes"
  cp -al "$work/v1" "$work/v2"
  # The changed files are spread over the list: every (files / changed)-th.
  step=$((files / changed))
  : > "$work/changed.txt"
  for i in $(seq 0 $((changed - 1))); do
    name="$(printf 'f%05d.bin' $((i * step)))"
    rm -f "$work/v2/$name"
    head -c "$small_bytes" /dev/urandom > "$work/v2/$name"
    echo "$name" >> "$work/changed.txt"
  done
  publish 1
  publish 2
  zsync_make
  # Tenths of a second, where one run says little: three rounds at least.
  small_rounds=$((rounds > 3 ? rounds : 3))
  run_case e "$small_rounds"
  # The peers of (e): the 20 changed files alone, by `vorn get` of a list of them into an
  # empty folder and by one curl fetching them one after the other.
  grep -F -f <(sed 's|.*|/&;|' "$work/changed.txt") <(tr '|' '\n' < "$work/list2/downloadIni.html") | paste -sd'|' \
    > "$work/list-changed.html"
  mkdir -p "$work/list3"
  cp "$work/list-changed.html" "$work/list3/downloadIni.html"
  chmod -R a+rX "$work/list3"
  ln -sfn "$work/list3" "$work/www/activity/ahtml"
  ln -sfn "$work/v2" "$work/www/game"
  curl_args=()
  while read -r name; do curl_args+=(-o "$work/alone/$name" "$base/game/$name"); done < "$work/changed.txt"
  for _ in $(seq "$small_rounds"); do
    rm -rf "$work/alone"; mkdir -p "$work/alone"; warm
    measure alone-vorn timeout "$timeout_s" "$vorn" get -q "$list_url" --dir "$work/alone"
    rm -rf "$work/alone"; mkdir -p "$work/alone"; warm
    measure alone-curl timeout "$timeout_s" curl -sf "${curl_args[@]}"
  done
fi

# The table. Columns of $work/SIDE-CASE: bytes requests game_gets wall peak_disk rss_kib
# exact runs last_status control_bytes.
declare -A label=(
  [a]="(a) 10 x 1 MiB changed in place"
  [b]="(b) +1 MiB at 10 %, -1 MiB at 60 %"
  [c]="(c) one byte flipped locally (repair)"
  [d]="(d) new content, nothing shared"
  [e]="(e) $files files of $kb KB, $changed changed"
)
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1e6 }'; }
pick() { col "$1" "$2"; }
last_of() { tail -1 "$work/$1" | cut -d' ' -f"$2"; }
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); large file $mib MiB; medians of $rounds$(has_case e && echo ", of ${small_rounds:-3} for (e)")"
echo
echo "| case | side | served MB (control kB) | requests | wall s | peak extra disk MB | peak RSS MiB | runs | byte-exact |"
echo "|---|---|---|---|---|---|---|---|---|"
for k in a b c d e; do
  has_case "$k" || continue
  for side in vorn zsync; do
    n="$side-$k"
    printf '| %s | %s | %s | %s | %s | %s | %.1f | %s | %s |\n' "${label[$k]}" \
      "$([ "$side" = vorn ] && echo "vorn get" || echo "zsync -i")" \
      "$(mb "$(pick "$n" 1)") ($(awk -v b="$(pick "$n" 10)" 'BEGIN { printf "%.1f", b / 1e3 }'))" "$(pick "$n" 2)" "$(pick "$n" 4)" "$(mb "$(pick "$n" 5)")" \
      "$(awk -v k="$(pick "$n" 6)" 'BEGIN { print k / 1024 }')" "$(last_of "$n" 8)" \
      "$(last_of "$n" 7)$([ "$(last_of "$n" 9)" = 0 ] || echo ", exit $(last_of "$n" 9)")"
  done
done
echo
for k in a b c; do
  has_case "$k" || continue
  printf '%s: served %s zsync (goal: at most 1.00x), wall %s zsync (goal: at most 0.50x), peak extra disk %s MB (goal: at most %s MB)\n' \
    "${label[$k]%% *}" "$(ratio "$(pick "vorn-$k" 1)" "$(pick "zsync-$k" 1)")" \
    "$(ratio "$(pick "vorn-$k" 4)" "$(pick "zsync-$k" 4)")" "$(mb "$(pick "vorn-$k" 5)")" \
    "$(mb $(( $([ "$k" = c ] && echo 1 || echo $((10 * 1024 * 1024))) + 16 * 1024 * 1024 )))"
done
for k in a b; do
  [ -s "$work/kills-$k" ] || continue
  awk -v one="$(pick "vorn-$k" 1)" -v k="$k" '
    { n++; if ($1 == "yes") ok++; r = one > 0 ? $2 / one : 0; if (r > worst) worst = r; sum += r; if ($3 > 1) more++ }
    END { printf "(%s) killed %d times at random moments: %d byte-exact at the end (goal: all), %d needed more than one run after; served %.2fx one uninterrupted update on average, %.2fx at most (goal: at most 1.25x)\n", k, n, ok, more, sum / n, worst }' \
    "$work/kills-$k"
done
if has_case d; then
  printf '(d): vorn served %s the file in all (goal: at most 1.01x), zsync %s\n' \
    "$(ratio "$(pick vorn-d 1)" "$file_bytes")" "$(ratio "$(pick zsync-d 1)" "$file_bytes")"
fi
if has_case e; then
  printf '(e): vorn opened %s of the %s files (goal: %s) and fetched %s, zsync fetched %s; wall %s vorn get of the %s alone (%s s; goal: at most 2.00x), %s one curl of them (%s s); served %s the %s files'"'"' bytes\n' \
    "$(col opened-e 1)" "$files" "$changed" "$(pick vorn-e 3)" "$(pick zsync-e 3)" "$(ratio "$(pick vorn-e 4)" "$(col alone-vorn 1)")" "$changed" \
    "$(col alone-vorn 1)" "$(ratio "$(pick vorn-e 4)" "$(col alone-curl 1)")" "$(col alone-curl 1)" \
    "$(ratio "$(pick vorn-e 1)" $((changed * small_bytes)))" "$changed"
fi
if [ "$large_cases" = 1 ]; then
  printf 'index: %s bytes for the %s MiB file, %s of it (goal: at most 0.1 %%); zsync control file %s bytes\n' \
    "$index_bytes" "$mib" "$(awk -v i="$index_bytes" -v f="$file_bytes" 'BEGIN { printf "%.4f %%", 100 * i / f }')" \
    "${zsync_control[a]:-${zsync_control[b]:-${zsync_control[c]:-${zsync_control[d]:-?}}}}"
fi
# A vorn run that needed more than one: what the first said.
for k in a b c d e; do
  [ -f "$work/vorn-$k.out.1" ] || continue
  echo "($k) vorn get's first run ended $(head -1 "$work/vorn-$k.run" | cut -d' ' -f1):"
  sed 's/^/    /' "$work/vorn-$k.out.1" | tail -4
done
# A side that did not end with version 2 byte for byte makes its figures meaningless.
wrong=0
for k in a b; do
  [ -s "$work/kills-$k" ] || continue
  if grep -q '^no ' "$work/kills-$k"; then
    echo "($k) vorn get did not end with version 2 byte for byte after a kill -9 (moments: $(awk '$1 == "no" { printf "%s s ", $4 }' "$work/kills-$k"))" >&2
    [ ! -f "$work/after-kill-$k.out" ] || tail -3 "$work/after-kill-$k.out" >&2
    wrong=1
  fi
done
for k in a b c d e; do
  has_case "$k" || continue
  for side in vorn zsync; do
    if [ "$(last_of "$side-$k" 7)" != yes ]; then
      echo "($k) $side did not end with version 2 byte for byte" >&2
      wrong=1
    fi
  done
done
exit "$wrong"
