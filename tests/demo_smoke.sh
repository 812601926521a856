#!/usr/bin/env bash
# The main job end to end, headless: the demo publisher on a free loopback port, and one
# whole batch driven through the real window (start, pause, continue, check, success).
# A Windows build (its programs are .exe files) runs them under Wine, on the display and
# prefix scripts/test-windows.sh prepared, else on ones of its own.
# Usage: demo_smoke.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
publisher=""

if [ -f "$build/demo/VornDemoDriver.exe" ]; then
  scripts="$(cd "$(dirname "$0")/../scripts/lib" && pwd)"
  # shellcheck source=scripts/lib/wine.sh
  source "$scripts/wine.sh"
  # shellcheck source=scripts/lib/wine-demo.sh
  source "$scripts/wine-demo.sh"
  # Inside test-windows.sh the prefix and the display are shared with the other tests:
  # they are left running. Alone, this script sets up Wine and takes it down.
  own_wine=0
  if [ -z "${VORN_WINE_PREFIX:-}" ]; then
    own_wine=1
    vorn_wine_prefix_from_cache
  fi
  trap 'vorn_demo_publisher_stop; if [ $own_wine = 1 ]; then vorn_wine_teardown; vorn_wine_prefix_drop; fi; rm -rf "$work"' EXIT
  vorn_wine_setup
  vorn_demo_publisher_start "$build" "$work/publisher" 16384 "$work/publisher.log"
  vorn_wine_run "$build/demo/VornDemoDriver.exe" --server "$vorn_demo_url" \
    --out "$(vorn_wine_path "$work/shots")" --save "$(vorn_wine_path "$work/downloads")" |
    tee "$work/driver.out"
  # It names the file with Windows' separator after the folder.
  driver_out="$(cat "$work/driver.out")"
  [[ "${driver_out//\\//}" == *"the window asked to open: Z:$work/downloads/setup.exe"* ]]
else
  trap '[ -n "$publisher" ] && kill "$publisher" 2>/dev/null; rm -rf "$work"' EXIT

  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$build/demo/VornPublisher" --port "$port" --folder "$work/publisher" --rate 16384 > "$work/publisher.log" 2>&1 &
  publisher=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/activity/ahtml/downloadIni.html" && break
    sleep 0.2
  done

  xvfb-run -a -s "-screen 0 1024x768x24" "$build/demo/VornDemoDriver" --server "http://127.0.0.1:$port" \
    --out "$work/shots" --save "$work/downloads" | tee "$work/driver.out"

  grep -q "the window asked to open: $work/downloads/setup.exe" "$work/driver.out"
fi
for f in setup.exe data1.pak data2.pak readme.txt; do
  cmp "$work/publisher/files/$f" "$work/downloads/$f"
done
for shot in 1-ready 2-downloading 3-paused 4-checking; do
  [ -s "$work/shots/$shot.png" ] || { echo "no screenshot $shot" >&2; exit 1; }
done
echo "demo batch complete"
