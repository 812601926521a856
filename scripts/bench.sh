#!/usr/bin/env bash
# Core benchmarks against peers measured in the same run, from a loopback nginx:
#   one task's download attempt vs `curl -o`, and MD5HexOfFile vs `openssl dgst -md5`,
# for files of 256 MiB and 1 GiB. The sides alternate over several rounds; medians of
# wall time, CPU time (user + system) and peak RSS are printed with the ratios.
# Usage: scripts/bench.sh [ROUNDS]   (default 5)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
source "$root/scripts/lib/bench-common.sh"

mkdir -p "$work/out"
for size in 256 1024; do make_file "f$size.bin" "$size"; done
start_nginx

for size in 256 1024; do
  url="http://127.0.0.1:$port/f$size.bin"
  for r in $(seq "$rounds"); do
    rm -f "$work/out/"*; warm; measure "curl-$size" curl -sf -o "$work/out/f$size.bin" "$url"
    rm -f "$work/out/"*; warm; measure "vorn-$size" "$bin/bench_download" "$url" "$work/out"
    cmp -s "$work/out/f$size.bin" "$work/www/f$size.bin" || { echo "bench_download wrote a wrong file" >&2; exit 1; }
    measure "openssl-md5-$size" openssl dgst -md5 "$work/www/f$size.bin"
    measure "vorn-md5-$size" "$bin/bench_md5" "$work/www/f$size.bin"
  done
done

printf '\n%-22s %10s %10s %12s\n' "median of $rounds" "wall s" "cpu s" "peak RSS MiB"
for size in 256 1024; do
  for name in curl-$size vorn-$size openssl-md5-$size vorn-md5-$size; do
    printf '%-22s %10s %10s %12.1f\n' "$name" "$(col "$name" 1)" "$(col "$name" 2)" \
      "$(echo "$(col "$name" 3)" | awk '{ print $1 / 1024 }')"
  done
done
echo
for size in 256 1024; do
  awk -v n="$size" -v cw="$(col curl-$size 1)" -v vw="$(col vorn-$size 1)" \
      -v cc="$(col curl-$size 2)" -v vc="$(col vorn-$size 2)" \
      -v ow="$(col openssl-md5-$size 1)" -v mw="$(col vorn-md5-$size 1)" 'BEGIN {
    printf "%4d MiB  download wall %.2fx curl, cpu %.2fx curl;  md5 throughput %.2fx openssl\n",
      n, vw / cw, (cc > 0 ? vc / cc : 0), ow / mw }'
done
