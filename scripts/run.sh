#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the demo publisher on loopback
# and runs DownloadVorn against it.
# With a display, the real window opens: click "开始下载". Without one, the window runs on
# a virtual display (Xvfb) at scale 2 (VORN_DEMO_SCALE), one whole batch is driven (start,
# pause, continue, check, success), then the window against a publisher that cannot be
# reached and against one that lacks two of its files, and a screenshot of each stage is
# saved to the folder printed at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh"

port="${VORN_DEMO_PORT:-8471}"
out="${VORN_DEMO_OUT:-$root/out}"
mkdir -p "$out"
export VORN_SERVER_BASE_URL="http://127.0.0.1:$port"

# Each transfer is held to 8 MiB/s so the progress can be watched.
"$root/build/demo/VornPublisher" --port "$port" --folder "$out/publisher" --rate 8192 \
  > "$out/publisher.log" 2>&1 &
publisher=$!
trap 'kill $publisher 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -sf -o /dev/null "$VORN_SERVER_BASE_URL/activity/ahtml/downloadIni.html" && break
  kill -0 "$publisher" 2>/dev/null || { cat "$out/publisher.log"; exit 1; }
  sleep 0.2
done

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # First run: save into out/downloads rather than next to the executable.
  ini="$root/build/app/DownloadVorn.ini"
  [ -f "$ini" ] || printf '[Setting]\nSavePath=%s/downloads/\n' "$out" > "$ini"
  mkdir -p "$out/downloads"
  "$root/build/app/DownloadVorn"
else
  # A second publisher whose list names two files it no longer has, slow enough that the
  # other files are still arriving while those two fail.
  broken_port=$((port + 1))
  broken="http://127.0.0.1:$broken_port"
  "$root/build/demo/VornPublisher" --port "$broken_port" --folder "$out/broken-publisher" \
    --rate 1024 > "$out/broken-publisher.log" 2>&1 &
  broken_publisher=$!
  trap 'kill $publisher $broken_publisher 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$broken/activity/ahtml/downloadIni.html" && break
    kill -0 "$broken_publisher" 2>/dev/null || { cat "$out/broken-publisher.log"; exit 1; }
    sleep 0.2
  done
  rm -f "$out/broken-publisher/files/data2.pak" "$out/broken-publisher/files/readme.txt"

  rm -rf "$out/screenshots" "$out/downloads"
  scale="${VORN_DEMO_SCALE:-2}"
  QT_SCALE_FACTOR="$scale" xvfb-run -a -s "-screen 0 $((1024 * scale))x$((768 * scale))x24" \
    "$root/build/demo/VornDemoDriver" --out "$out/screenshots" --save "$out/downloads" \
    --failing-server "$broken" 2> "$out/driver.log"
  echo "Downloaded files: $out/downloads"
  echo "Screenshots:      $out/screenshots"
fi
