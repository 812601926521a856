# Runs Windows programs under Wine, headless. Source it, then:
#   vorn_wine_setup            # once: Wine prefix ready, an X display if there is none
#   vorn_wine_run prog.exe ... # runs it; its exit status is the program's
#   vorn_wine_teardown         # stops the wineserver and the display it started
# Environment: VORN_WINE_PREFIX (default: a fresh temporary folder, removed at teardown).
# Needs the packages wine, wine64 and xvfb (scripts/build-windows.sh installs them).

# Debian's 64-bit loader is not on PATH; /usr/bin/wine finds it but nags about wine32.
VORN_WINE_LOADER="${VORN_WINE_LOADER:-/usr/lib/wine/wine64}"
VORN_WINE_SERVER="${VORN_WINE_SERVER:-/usr/lib/wine/wineserver64}"
vorn_wine_own_prefix=""
vorn_wine_xvfb_pid=""

vorn_wine_setup() {
  export WINEDEBUG=-all
  export WINEARCH=win64
  export WINELOADER="$VORN_WINE_LOADER"
  export WINESERVER="$VORN_WINE_SERVER"
  # No Mono or Gecko: without these overrides the first start offers to download them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ -n "${VORN_WINE_PREFIX:-}" ]; then
    export WINEPREFIX="$VORN_WINE_PREFIX"
  else
    WINEPREFIX="$(mktemp -d /tmp/vorn-wine.XXXXXX)"
    export WINEPREFIX
    vorn_wine_own_prefix="$WINEPREFIX"
  fi
  mkdir -p "$WINEPREFIX"

  # Windows programs with a window need an X server even when nobody looks at it.
  if [ -z "${DISPLAY:-}" ]; then
    local n
    for n in $(seq 90 120); do
      if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
      vorn_wine_xvfb_pid=$!
      for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        kill -0 "$vorn_wine_xvfb_pid" 2> /dev/null || break
        sleep 0.1
      done
      if [ -e "/tmp/.X11-unix/X$n" ]; then
        export DISPLAY=":$n"
        break
      fi
      vorn_wine_xvfb_pid=""
    done
    [ -n "${DISPLAY:-}" ] || {
      echo "vorn_wine_setup: could not start Xvfb" >&2
      return 1
    }
  fi

  # The first start of a prefix creates it (a few seconds); later ones only update it.
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$VORN_WINE_LOADER" wineboot --init > /dev/null 2>&1 || true
    "$VORN_WINE_SERVER" -w
  fi
  [ -f "$WINEPREFIX/system.reg" ] || {
    echo "vorn_wine_setup: wineboot did not create $WINEPREFIX" >&2
    return 1
  }
}

# The Windows program's exit status is Wine's.
vorn_wine_run() {
  "$VORN_WINE_LOADER" "$@"
}

vorn_wine_teardown() {
  "$VORN_WINE_SERVER" -k > /dev/null 2>&1 || true
  if [ -n "$vorn_wine_xvfb_pid" ]; then
    kill "$vorn_wine_xvfb_pid" 2> /dev/null || true
    wait "$vorn_wine_xvfb_pid" 2> /dev/null || true
    vorn_wine_xvfb_pid=""
    unset DISPLAY
  fi
  if [ -n "$vorn_wine_own_prefix" ]; then
    rm -rf "$vorn_wine_own_prefix"
    vorn_wine_own_prefix=""
  fi
}
