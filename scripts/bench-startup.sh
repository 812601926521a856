#!/usr/bin/env bash
# Launch to the first frame of DownloadVorn's window, with the publisher up, down, and
# accepting without ever answering, beside a bare Qt window of the same size and the same
# window holding a web view, launched round by round in the same run. Prints medians and
# fails when DownloadVorn takes 0.3 s or more in any case.
# Usage: scripts/bench-startup.sh [ROUNDS]   (default 5)
# Environment: VORN_BENCH_STARTUP_LIMIT  the limit in seconds (default 0.3; 0: report only)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
source "$root/scripts/lib/bench-common.sh"

if [ -n "${DISPLAY:-}" ]; then
  "$bin/bench_startup" "$rounds"
else
  xvfb-run -a -s "-screen 0 1024x768x24" "$bin/bench_startup" "$rounds"
fi
