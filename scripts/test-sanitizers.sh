#!/usr/bin/env bash
# The tests once more under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# threaded download tests under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"

# Hashing 4 GiB is a minute under the sanitizers and checks nothing they would see.
export VORN_SKIP_HUGE=1

VORN_BUILD_DIR="$root/build-asan" bash "$root/scripts/build.sh" \
  -DVORN_SANITIZE=address,undefined -DVORN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure --timeout 900 -E 'test_window|demo_smoke|window_blackbox'
# The window embeds Qt WebEngine, whose Chromium frees some objects through a base of
# another size (new-delete-type-mismatch) and keeps caches to the end of the process:
# those two checks are off for the tests that run the window only.
ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0:abort_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure --timeout 900 -R 'test_window|demo_smoke|window_blackbox'

VORN_BUILD_DIR="$root/build-tsan" bash "$root/scripts/build.sh" \
  -DVORN_SANITIZE=thread -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=Debug
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=$root/tests/tsan.supp" \
  ctest --test-dir "$root/build-tsan" --output-on-failure --timeout 900 -R 'test_dfile|test_pieces|test_list|test_batch|test_threadset|test_speed$'
