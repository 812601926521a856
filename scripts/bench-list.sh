#!/usr/bin/env bash
# A big game's list, from a loopback nginx: the list page of N small files loaded (fetched,
# parsed, its tasks made: bench_list) beside `wget` fetching the same page and `md5sum` of
# it, in the same run; then `vorn get` of the N files against `vorn get` of a list of one
# (its empty start), for the memory each entry costs. Prints the medians and the ratios.
# Usage: scripts/bench-list.sh [ROUNDS]   (default 3)
# Environment: VORN_BENCH_LIST_ENTRIES  how many entries and files (default 200000)
#              VORN_BENCH_LIST_BYTES    size of each file in bytes (default 64)
#              VORN_BENCH_LIST_GET      0: leave out the `vorn get` runs (default 1)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
entries="${VORN_BENCH_LIST_ENTRIES:-200000}"
bytes="${VORN_BENCH_LIST_BYTES:-64}"
get="${VORN_BENCH_LIST_GET:-1}"
for v in entries bytes get; do
  [[ "${!v}" =~ ^[0-9]+$ ]] || { echo "bench-list.sh: $v must be a whole number, got '${!v}'" >&2; exit 2; }
done
[ "$entries" -gt 0 ] || { echo "VORN_BENCH_LIST_ENTRIES must be above zero" >&2; exit 2; }
source "$root/scripts/lib/bench-common.sh"
vorn="$build/cli/vorn"

start_nginx
base="http://127.0.0.1:$port"
# The files in folders of 1000, as a game's tree is; names as long as a game's paths.
python3 - "$work/www" "$entries" "$bytes" "$base" << 'PY'
import hashlib, os, sys
www, n, size, base = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
parts = []
for i in range(n):
    folder = f"data/pack{i // 1000:04d}"
    os.makedirs(f"{www}/{folder}", exist_ok=True)
    name = f"{folder}/asset_{i:07d}_texture.pak"
    data = os.urandom(size)
    with open(f"{www}/{name}", "wb") as f:
        f.write(data)
    parts.append(f"{base}/{name};{hashlib.md5(data).hexdigest()}")
for prefix, listed in (("all", parts), ("one", parts[:1])):
    os.makedirs(f"{www}/{prefix}/activity/ahtml")
    with open(f"{www}/{prefix}/activity/ahtml/downloadIni.html", "w") as f:
        f.write("|".join(listed))
PY
chmod -R a+rX "$work/www"
page="activity/ahtml/downloadIni.html"
page_mib="$(awk -v b="$(stat -c %s "$work/www/all/$page")" 'BEGIN { printf "%.1f", b / 1048576 }')"

# fine NAME COMMAND...: as measure, with the wall time in milliseconds' precision (a page
# of tiny lists takes a few).
fine() {
  local name="$1" start end; shift
  start="$(date +%s%N)"
  /usr/bin/time -f "%U %S %M" -o "$work/t" "$@" > "$work/stdout" || { echo "$name: $* failed" >&2; exit 1; }
  end="$(date +%s%N)"
  awk -v w="$(( (end - start) / 1000 ))" '{ printf "%.4f %.2f %s\n", w / 1e6, $1 + $2, $3 }' "$work/t" >> "$work/$name"
}

runs=0
fresh_out() { runs=$((runs + 1)); out="$work/out.$runs"; mkdir -p "$out"; }
for _ in $(seq "$rounds"); do
  warm
  fine wget bash -c "wget --no-config -q -O '$work/page' '$base/all/$page' && md5sum '$work/page' > /dev/null"
  warm
  fine load "$bin/bench_list" "$base/all/$page"
  read -r got malformed _ < "$work/stdout"
  [ "$got" = "$entries" ] && [ "$malformed" = 0 ] ||
    { echo "bench_list loaded $got entries ($malformed malformed) of $entries" >&2; exit 1; }
  warm
  fine tasks "$bin/bench_list" "$base/all/$page" "$work/tasks"
  read -r got malformed tasks fetch_s tasks_s < "$work/stdout"
  [ "$tasks" = "$entries" ] || { echo "bench_list made $tasks tasks of $entries entries" >&2; exit 1; }
  echo "$fetch_s $tasks_s" >> "$work/load-steps"
  if [ "$get" = 1 ]; then
    # Each run as a player's first: the digests it remembers start empty (the user's own
    # record would hold the earlier runs' files, still on disk, and each run would read them).
    fresh_out; warm
    measure get-one env XDG_CONFIG_HOME="$out.config" "$vorn" get --quiet --server "$base/one/$page" --dir "$out"
    fresh_out; warm
    measure get-all env XDG_CONFIG_HOME="$out.config" "$vorn" get --quiet --server "$base/all/$page" --dir "$out"
    [ "$(find "$out" -type f -name '*.pak' | wc -l)" = "$entries" ] ||
      { echo "vorn get did not fetch every file" >&2; exit 1; }
  fi
done

printf '%-44s %10s %12s\n' "a list of $entries entries ($page_mib MiB)" "wall s" "peak RSS MiB"
row() { printf '%-44s %10s %12.1f\n' "$2" "$(col "$1" 1)" "$(awk -v k="$(col "$1" 3)" 'BEGIN { print k / 1024 }')"; }
row wget "  wget of the page, then md5sum"
row load "  the list loaded (fetched and parsed)"
row tasks "  the list loaded and its tasks made"
printf '%-44s %10s\n' "    of which tasks made" "$(col load-steps 2)"
if [ "$get" = 1 ]; then
  row get-one "  vorn get of a list of one file"
  row get-all "  vorn get of every file"
fi
echo
printf 'list load:     wall %s wget + md5sum (goal: at most 2x); with its tasks %s\n' \
  "$(ratio "$(col load 1)" "$(col wget 1)")" "$(ratio "$(col tasks 1)" "$(col wget 1)")"
if [ "$get" = 1 ]; then
  per_entry="$(awk -v a="$(col get-all 3)" -v o="$(col get-one 3)" -v n="$entries" \
    'BEGIN { printf "%.2f", (a - o) / n }')"
  printf 'memory:        %s KiB an entry beyond the empty start (goal: at most 1 KiB)\n' "$per_entry"
fi
