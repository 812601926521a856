#!/usr/bin/env bash
# Redraws the window's pictures into resources/ (commit the result).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" > /dev/null
cmake --build "$root/build" --target draw_pictures
QT_QPA_PLATFORM=offscreen "$root/build/resources/draw_pictures" "$root/resources"
