#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $VORN_BUILD_DIR).
# Extra arguments go to CMake's configure step. VORN_WERROR=1 in the environment turns
# compiler warnings into errors (CI does); unset or 0 turns that off again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
case "${VORN_WERROR:-0}" in
  1 | ON | on) werror=ON ;;
  0 | OFF | off | "") werror=OFF ;;
  *) echo "VORN_WERROR must be 1 or 0, got '$VORN_WERROR'" >&2; exit 2 ;;
esac
bash "$root/scripts/install-deps.sh"
build="${VORN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja "-DVORN_WERROR=$werror" "$@" > "$build.configure.log" 2>&1 || {
  cat "$build.configure.log"; exit 1; }
# One compile of a window's source takes up to about 1 GiB: no more at once than the memory
# free now holds, so builds that share the machine slow down instead of thrashing it.
jobs="$(nproc)"
avail_gib="$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2> /dev/null || true)"
if [ -n "$avail_gib" ] && [ "$avail_gib" -lt "$jobs" ]; then jobs=$((avail_gib > 1 ? avail_gib : 1)); fi
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}"
