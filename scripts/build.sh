#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/ (or $VORN_BUILD_DIR).
# Extra arguments go to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
build="${VORN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja "$@" > "$build.configure.log" 2>&1 || {
  cat "$build.configure.log"; exit 1; }
cmake --build "$build"
