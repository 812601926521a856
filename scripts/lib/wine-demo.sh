# shellcheck shell=bash
# The demo's programs of a Windows build under Wine: a Wine prefix copied from the build's
# cache, Windows paths for Unix ones, the demo publisher on a free loopback port. Source
# scripts/lib/wine.sh first, then this file:
#   vorn_wine_prefix_from_cache  # before vorn_wine_setup: a throwaway copy of the cached prefix
#   vorn_demo_publisher_start BUILD_DIR FOLDER RATE LOG  # sets vorn_demo_url and _pid
#   vorn_demo_publisher_stop
#   vorn_wine_prefix_drop        # after vorn_wine_teardown: removes the copy
# Environment: VORN_WINDOWS_CACHE (default /var/cache/vorn-windows).

vorn_demo_publisher_pid=""
vorn_demo_url=""
vorn_wine_copied_prefix=""

# A fresh prefix costs a wineboot (tens of seconds); a copy of the one the build's check
# program made is as clean and much quicker. Does nothing when VORN_WINE_PREFIX is set.
vorn_wine_prefix_from_cache() {
  local cached="${VORN_WINDOWS_CACHE:-/var/cache/vorn-windows}/wineprefix"
  if [ -n "${VORN_WINE_PREFIX:-}" ] || [ ! -f "$cached/system.reg" ]; then return 0; fi
  VORN_WINE_PREFIX="$(mktemp -d /tmp/vorn-wine.XXXXXX)"
  cp -a "$cached/." "$VORN_WINE_PREFIX/"
  vorn_wine_copied_prefix="$VORN_WINE_PREFIX"
  export VORN_WINE_PREFIX
}

vorn_wine_prefix_drop() {
  if [ -n "$vorn_wine_copied_prefix" ]; then
    rm -rf "$vorn_wine_copied_prefix"
    vorn_wine_copied_prefix=""
    unset VORN_WINE_PREFIX
  fi
}

# An absolute Unix path as a Windows program under Wine names it: drive Z: is the root.
vorn_wine_path() {
  local p="$1"
  printf 'Z:%s\n' "${p//\//\\}"
}

vorn_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts the build's demo publisher serving FOLDER at RATE KiB/s a transfer (0: full speed),
# its output in LOG, and returns once it serves its list. The Windows publisher runs under
# Wine (vorn_wine_setup first); a Linux build's runs as it is.
vorn_demo_publisher_start() {
  local build="$1" folder="$2" rate="$3" log="$4" port
  port="$(vorn_free_port)"
  if [ -f "$build/demo/VornPublisher.exe" ]; then
    "$VORN_WINE_LOADER" "$build/demo/VornPublisher.exe" --port "$port" \
      --folder "$(vorn_wine_path "$folder")" --rate "$rate" > "$log" 2>&1 &
  else
    "$build/demo/VornPublisher" --port "$port" --folder "$folder" --rate "$rate" > "$log" 2>&1 &
  fi
  vorn_demo_publisher_pid=$!
  vorn_demo_url="http://127.0.0.1:$port"
  # The first start fills the folder (40 MB and their digests); under Wine a prefix's
  # first program also waits for Wine to settle.
  local _
  for _ in $(seq 600); do
    if curl -sf -o /dev/null "$vorn_demo_url/activity/ahtml/downloadIni.html"; then return 0; fi
    if ! kill -0 "$vorn_demo_publisher_pid" 2> /dev/null; then break; fi
    sleep 0.2
  done
  echo "the demo publisher did not come up on $vorn_demo_url; its output:" >&2
  cat "$log" >&2
  vorn_demo_publisher_stop
  return 1
}

# Nothing is written while it serves: a signal may end it at once. Under Wine a SIGTERM is
# not always taken, hence the KILL after a while.
vorn_demo_publisher_stop() {
  local pid="$vorn_demo_publisher_pid" _
  [ -n "$pid" ] || return 0
  vorn_demo_publisher_pid=""
  kill "$pid" 2> /dev/null || true
  for _ in $(seq 30); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
}
