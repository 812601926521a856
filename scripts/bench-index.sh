#!/usr/bin/env bash
# What a chunk index costs the publisher and what it saves the downloader, on one random
# file (1 GiB by default): the index's size as a share of the file; the chunking's time
# (MD5 in the same read, as vorn publish does) beside md5sum of the same cached file, and
# vorn publish of the folder beside it too; and, for three changes, what a downloader
# holding the old copy fetches of the new index (its head, then the records of the groups
# it does not hold) beside zsyncmake's control file for the new version, which a zsync
# client fetches whole. Prints medians of ROUNDS runs and the ratios.
# Usage: scripts/bench-index.sh [ROUNDS]   (default 3)
# Environment: VORN_BENCH_INDEX_MIB   the file's size in MiB (default 1024)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
mib="${VORN_BENCH_INDEX_MIB:-1024}"
[[ "$mib" =~ ^[1-9][0-9]*$ ]] || { echo "VORN_BENCH_INDEX_MIB must be a whole number above zero, got '$mib'" >&2; exit 2; }
source "$root/scripts/lib/bench-common.sh"
vorn="$build/cli/vorn"
command -v zsyncmake > /dev/null || { echo "bench-index.sh: zsyncmake missing (scripts/install-deps.sh)" >&2; exit 1; }

mkdir -p "$work/www/game"
make_file game/v1.pak "$mib"
v1="$work/www/game/v1.pak"
cat "$v1" > /dev/null # both read it from the cache

for _ in $(seq "$rounds"); do
  measure md5sum md5sum "$v1"
  measure chunk "$bin/bench_chunkindex" chunk "$v1" "$work/v1.idx"
  measure publish sh -c '"$0" publish "$1" --base http://127.0.0.1:1/game --out "$2" 2> /dev/null' \
    "$vorn" "$work/www/game" "$work/list.txt"
done
"$bin/bench_chunkindex" chunk "$v1" "$work/v1.idx" > "$work/v1.figures"
figure() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
file_bytes="$(figure "$work/v1.figures" file_bytes)"
index_bytes="$(figure "$work/v1.figures" index_bytes)"
echo "file: $mib MiB random, $(figure "$work/v1.figures" chunks) chunks in $(figure "$work/v1.figures" groups) groups"
awk -v i="$index_bytes" -v f="$file_bytes" -v h="$(figure "$work/v1.figures" head_bytes)" \
  'BEGIN { printf "index: %d bytes, %.4f %% of the file (head %d bytes)\n", i, 100 * i / f, h }'
m="$(col md5sum 1)"; c="$(col chunk 1)"; p="$(col publish 1)"
awk -v m="$m" -v c="$c" -v p="$p" -v f="$file_bytes" 'BEGIN {
  printf "md5sum:                 %6.2f s  %7.0f MB/s\n", m, f / m / 1e6
  printf "chunk + MD5, one read:  %6.2f s  %7.0f MB/s  (%.2fx md5sum)\n", c, f / c / 1e6, c / m
  printf "vorn publish (folder):  %6.2f s  %7.0f MB/s  (%.2fx md5sum)\n", p, f / p / 1e6, p / m }'

# The changed versions, each made from v1 in turn: (a) 10 scattered 1 MiB changes in
# place; (b) 1 MiB inserted at 10 % and 1 MiB deleted at 60 %; (c) the new version is v1
# and the local copy has one byte flipped (a repair).
edit() { python3 "$root/scripts/lib/edit-version.py" "$v1" "$work/edited" "$1"; }
printf '\n%-30s %14s %14s %8s %14s\n' "change" "vorn index" "zsync control" "ratio" "vorn fetches"
for kind in scattered shifted flipped; do
  edit "$kind"
  if [ "$kind" = flipped ]; then
    local_copy="$work/edited"; new="$v1"; name="(c) one byte flipped locally"
  else
    local_copy="$v1"; new="$work/edited"
    name="$([ "$kind" = scattered ] && echo "(a) 10 x 1 MiB in place" || echo "(b) +1 MiB at 10 %, -1 MiB at 60 %")"
  fi
  "$bin/bench_chunkindex" chunk "$new" "$work/new.idx" > /dev/null
  "$bin/bench_chunkindex" cost "$local_copy" "$work/new.idx" > "$work/cost"
  (cd "$work" && zsyncmake -o new.zsync -u new.pak "$new" > /dev/null 2>&1)
  zs="$(stat -c %s "$work/new.zsync")"
  ix="$(figure "$work/cost" index_fetched_bytes)"
  printf '%-30s %14s %14s %8s %14s\n' "$name" "$ix" "$zs" "$(ratio "$ix" "$zs")" \
    "$(figure "$work/cost" missing_bytes) B of data, $(figure "$work/cost" groups_fetched)/$(figure "$work/cost" groups) groups"
  rm -f "$work/edited" "$work/new.zsync"
done
