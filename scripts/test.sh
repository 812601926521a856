#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test.
# Extra arguments go to CMake's configure step, as with build.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$@"
ctest --test-dir "${VORN_BUILD_DIR:-$root/build}" --output-on-failure --timeout 900
