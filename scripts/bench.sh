#!/usr/bin/env bash
# Core benchmarks against peers measured in the same run, from a loopback nginx:
#   one task's download attempt vs `curl -o`, and MD5HexOfFile vs `openssl dgst -md5`,
# for files of 256 MiB and 1 GiB. The sides alternate over several rounds; medians of
# wall time, CPU time (user + system) and peak RSS are printed with the ratios. Every
# download and every digest is checked against the served file.
# Usage: scripts/bench.sh [ROUNDS]   (default 5)
# Environment: VORN_BENCH_SIZES_MIB  file sizes in MiB (default "256 1024")
#              VORN_BENCH_WARM_MIB   memory touched before each download (default 1330, 0: none)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
sizes_text="${VORN_BENCH_SIZES_MIB:-256 1024}"
[[ "$sizes_text" =~ ^\ *[1-9][0-9]*(\ +[1-9][0-9]*)*\ *$ ]] || {
  echo "VORN_BENCH_SIZES_MIB: whole numbers of MiB above zero, got '$sizes_text'" >&2; exit 2; }
read -r -a sizes <<< "$sizes_text"
source "$root/scripts/lib/bench-common.sh"

mkdir -p "$work/out"
declare -A digest
for size in "${sizes[@]}"; do
  make_file "f$size.bin" "$size"
  digest[$size]="$(md5sum "$work/www/f$size.bin" | cut -d' ' -f1)"
done
start_nginx

for size in "${sizes[@]}"; do
  url="http://127.0.0.1:$port/f$size.bin"
  for r in $(seq "$rounds"); do
    rm -f "$work/out/"*; warm; measure "curl-$size" curl -sf -o "$work/out/f$size.bin" "$url"
    cmp -s "$work/out/f$size.bin" "$work/www/f$size.bin" || { echo "curl wrote a wrong file" >&2; exit 1; }
    rm -f "$work/out/"*; warm; measure "vorn-$size" "$bin/bench_download" "$url" "$work/out"
    cmp -s "$work/out/f$size.bin" "$work/www/f$size.bin" || { echo "bench_download wrote a wrong file" >&2; exit 1; }
    measure "openssl-md5-$size" openssl dgst -md5 "$work/www/f$size.bin"
    measure "vorn-md5-$size" "$bin/bench_md5" "$work/www/f$size.bin"
    [ "$(cat "$work/stdout")" = "${digest[$size]}" ] || {
      echo "bench_md5 gave '$(cat "$work/stdout")', md5sum ${digest[$size]}" >&2; exit 1; }
  done
done

printf '\n%-22s %10s %10s %12s\n' "median of $rounds" "wall s" "cpu s" "peak RSS MiB"
for size in "${sizes[@]}"; do
  for name in curl-$size vorn-$size openssl-md5-$size vorn-md5-$size; do
    printf '%-22s %10s %10s %12.1f\n' "$name" "$(col "$name" 1)" "$(col "$name" 2)" \
      "$(echo "$(col "$name" 3)" | awk '{ print $1 / 1024 }')"
  done
done
echo
for size in "${sizes[@]}"; do
  printf '%4d MiB  download wall %s curl, cpu %s curl;  md5 throughput %s openssl\n' "$size" \
    "$(ratio "$(col vorn-$size 1)" "$(col curl-$size 1)")" \
    "$(ratio "$(col vorn-$size 2)" "$(col curl-$size 2)")" \
    "$(ratio "$(col openssl-md5-$size 1)" "$(col vorn-md5-$size 1)")"
done
