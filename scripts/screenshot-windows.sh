#!/usr/bin/env bash
# A screenshot of the Windows build's window under Wine while it downloads from the demo
# publisher, saved as docs/windows-wine.png (or the file given). Builds first, as
# scripts/test-windows.sh does; run by hand when the window's look changed.
# Usage: scripts/screenshot-windows.sh [OUT.png]
# Environment: VORN_WINDOWS_BUILD_DIR as for build-windows.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${VORN_WINDOWS_BUILD_DIR:-$root/build-windows}"
out="${1:-$root/docs/windows-wine.png}"

bash "$root/scripts/build-windows.sh"

# Wine has no Chinese font of its own: it takes the system's through fontconfig, and
# without one the window's Chinese is drawn as boxes.
if [ -z "$(fc-list :lang=zh family)" ]; then
  apt-get install -y -qq fonts-wqy-zenhei
  fc-cache -f
fi

# shellcheck source=scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
# shellcheck source=scripts/lib/wine-demo.sh
source "$root/scripts/lib/wine-demo.sh"
work="$(mktemp -d /tmp/vorn-shot.XXXXXX)"
# The window shows its save folder: one a player might choose, inside the Wine prefix.
save_dir=""
cleanup() {
  vorn_demo_publisher_stop
  vorn_wine_teardown
  if [ -n "$save_dir" ]; then rm -rf "$save_dir"; fi
  vorn_wine_prefix_drop
  rm -rf "$work"
}
trap cleanup EXIT
vorn_wine_prefix_from_cache
vorn_wine_setup
save_dir="$WINEPREFIX/drive_c/Games/Vorn"
rm -rf "$save_dir"

vorn_demo_publisher_start "$build_dir" "$work/publisher" 16384 "$work/publisher.log"
if ! vorn_wine_run "$build_dir/demo/VornDemoDriver.exe" --server "$vorn_demo_url" \
  --out "$(vorn_wine_path "$work/shots")" --save 'C:\Games\Vorn' \
  > "$work/driver.out" 2>&1; then
  cat "$work/driver.out" >&2
  echo "the window driver failed" >&2
  exit 1
fi
shot="$work/shots/2-downloading.png"
if [ "$(head -c 8 "$shot" 2> /dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  cat "$work/driver.out" >&2
  echo "no screenshot of the download at $shot" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"
cp "$shot" "$out"
echo "screenshot of the window under Wine, downloading: $out"
