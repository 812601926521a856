#!/usr/bin/env bash
# The main job end to end, headless: the demo publisher on a free loopback port, and one
# whole batch driven through the real window (start, pause, continue, check, success).
# Usage: demo_smoke.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
publisher=""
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
for f in setup.exe data1.pak data2.pak readme.txt; do
  cmp "$work/publisher/files/$f" "$work/downloads/$f"
done
for shot in 1-ready 2-downloading 3-paused 4-checking; do
  [ -s "$work/shots/$shot.png" ] || { echo "no screenshot $shot" >&2; exit 1; }
done
echo "demo batch complete"
