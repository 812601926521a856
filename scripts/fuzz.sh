#!/usr/bin/env bash
# The libFuzzer targets (tests/fuzz) against the parsers of what servers and files send:
# builds them with clang into build-fuzz/ (or $VORN_FUZZ_BUILD_DIR), then runs each for
# $VORN_FUZZ_SECONDS seconds (default 60) from a copy of its seed corpus, so new inputs
# stay out of the checkout. Fails when any target finds a crash, a leak or a time-out; the
# input that did it is kept in the build folder and named in the output.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${VORN_FUZZ_SECONDS:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "VORN_FUZZ_SECONDS must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac
bash "$root/scripts/install-deps.sh"
# libFuzzer comes with clang, which the other scripts do not need.
if ! command -v clang++ > /dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends clang
fi

build="${VORN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVORN_FUZZ=ON \
  -DVORN_BUILD_APP=OFF -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF \
  > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target vorn_fuzz

targets=(fuzz_list fuzz_signature fuzz_notice fuzz_answer_headers fuzz_inifile fuzz_file_names
  fuzz_chunk_index)
run="$build/fuzz-run"
rm -rf "$run"
mkdir -p "$run"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The settings file's target writes a file for every input: in memory it runs ten times as
# often as on a disk that syncs each one.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
failed=()
for t in "${targets[@]}"; do
  corpus="$run/$t/corpus"
  mkdir -p "$corpus" "$run/$t/findings"
  cp -R "$root/tests/fuzz/corpus/$t/." "$corpus/"
  log="$run/$t/fuzz.log"
  echo "==> $t: ${seconds} s"
  status=0
  (cd "$run/$t" && "$build/tests/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=25 -rss_limit_mb=2048 -artifact_prefix="$run/$t/findings/" "$corpus") \
    > "$log" 2>&1 || status=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  echo "    $t: ${execs:-?} runs, corpus $(find "$corpus" -type f | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    echo "    $t FAILED (exit $status); its log: $log" >&2
    grep -E '^==[0-9]+==ERROR|runtime error|SUMMARY|deadly signal|Test unit written|ALARM|out-of-memory' \
      "$log" | head -20 >&2 || true
    grep -E '^ +#[0-9]+ ' "$log" | head -12 >&2 || true
    for f in "$run/$t/findings"/*; do
      [ -e "$f" ] && echo "    input: $f" >&2
    done
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "All ${#targets[@]} fuzz targets ran ${seconds} s each without a finding."
