#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, headless: builds first (scripts/build-windows.sh,
# which reuses its cached dependencies), then ctest, which starts each .exe through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR). Arguments go to ctest (e.g. -R test_md5).
# Environment: VORN_WINDOWS_BUILD_DIR as for build-windows.sh; VORN_WINE_PREFIX to use
# (and keep) a Wine prefix of your own instead of a throwaway copy of the cached one.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${VORN_WINDOWS_CACHE:-/var/cache/vorn-windows}"
build_dir="${VORN_WINDOWS_BUILD_DIR:-$root/build-windows}"

bash "$root/scripts/build-windows.sh"

# shellcheck source=scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
# A fresh prefix costs a wineboot (tens of seconds); a copy of the one the smoke check
# made is as clean and much quicker.
if [ -z "${VORN_WINE_PREFIX:-}" ] && [ -f "$cache/wineprefix/system.reg" ]; then
  VORN_WINE_PREFIX="$(mktemp -d /tmp/vorn-wine.XXXXXX)"
  cp -a "$cache/wineprefix/." "$VORN_WINE_PREFIX/"
  copied_prefix="$VORN_WINE_PREFIX"
  export VORN_WINE_PREFIX
fi
cleanup() {
  vorn_wine_teardown
  if [ -n "${copied_prefix:-}" ]; then rm -rf "$copied_prefix"; fi
}
trap cleanup EXIT
vorn_wine_setup
ctest --test-dir "$build_dir" --output-on-failure --timeout 900 "$@"
