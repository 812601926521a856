#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, headless: builds first (scripts/build-windows.sh,
# which reuses its cached dependencies), then ctest, which starts each .exe through Wine
# (CMAKE_CROSSCOMPILING_EMULATOR), then vorn.exe end to end against the demo publisher: a
# download killed halfway, then resumed, completed and verified. Before ctest, it reads the
# resources back from both .exe files (icon sizes, version, manifest; python3-pefile, after
# showing on small faulty .exe files that the check refuses each fault) and
# signs a copy of vorn.exe with a throwaway certificate (scripts/sign-windows.sh, offline).
# After the end-to-end resume, both .exe files are branded for a loopback server (vorn
# brand) and run with no option and no variable: vorn.exe fetches its list into a folder
# whose path has Chinese, spaces and more than 260 characters; DownloadVorn.exe asks for it.
# Arguments go to ctest (e.g. -R test_md5).
# Environment: VORN_WINDOWS_BUILD_DIR as for build-windows.sh; VORN_WINE_PREFIX to use
# (and keep) a Wine prefix of your own instead of a throwaway copy of the cached one;
# VORN_WINDOWS_E2E=1 or 0 to run the end-to-end step or not (default: only when ctest is
# given no arguments, so a run of chosen tests stays short).
# shellcheck disable=SC2317 # the functions run through step and the EXIT trap
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${VORN_WINDOWS_BUILD_DIR:-$root/build-windows}"
e2e="${VORN_WINDOWS_E2E:-}"
if [ -z "$e2e" ]; then
  if [ $# -eq 0 ]; then e2e=1; else e2e=0; fi
fi

# shellcheck source=scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
# shellcheck source=scripts/lib/wine-demo.sh
source "$root/scripts/lib/wine-demo.sh"

timings=()
step() {
  local name="$1" start=$SECONDS rc=0
  shift
  echo "==> $name"
  "$@" || rc=$?
  timings+=("$(printf '%-12s %5ds%s' "$name" $((SECONDS - start)) "$([ $rc -eq 0 ] || echo "  FAILED ($rc)")")")
  return $rc
}
e2e_work=""
e2e_client=""
e2e_server=""
cleanup() {
  if [ -n "$e2e_client" ]; then kill -KILL "$e2e_client" 2> /dev/null || true; fi
  if [ -n "$e2e_server" ]; then kill "$e2e_server" 2> /dev/null || true; fi
  vorn_demo_publisher_stop
  vorn_wine_teardown
  vorn_wine_prefix_drop
  if [ -n "$e2e_work" ]; then rm -rf "$e2e_work"; fi
  if [ ${#timings[@]} -gt 0 ]; then
    echo "Step times:"
    printf '  %s\n' "${timings[@]}"
  fi
}
trap cleanup EXIT

# --- vorn.exe end to end -----------------------------------------------------------------

# Everything the run left, shown when a check fails.
e2e_fail() {
  echo "END TO END FAILED: $*" >&2
  local f
  for f in publisher.log run1.jsonl run1.err run2.jsonl run2.err; do
    [ -f "$e2e_work/$f" ] || continue
    echo "---- $f" >&2
    # The progress lines come ten a second: the last few say enough.
    grep -v '"event":"progress"' "$e2e_work/$f" >&2 || true
    grep '"event":"progress"' "$e2e_work/$f" | tail -3 >&2 || true
  done
  echo "---- the folder" >&2
  ls -la "$e2e_work/dl" >&2 || true
  exit 1
}

# The bytes of the demo's files now in the download folder; 0 while there is none.
e2e_bytes_there() {
  local total=0 f size
  for f in "$e2e_work"/publisher/files/*; do
    size=$(stat -c %s "$e2e_work/dl/${f##*/}" 2> /dev/null || echo 0)
    total=$((total + size))
  done
  echo "$total"
}

# Starts vorn get against the publisher, kills it (a crash: Ctrl-C cannot reach a
# program under Wine whose output is redirected) once some megabytes are there, checks the
# partial files stay with the publisher's bytes, runs vorn get again and checks it takes
# up where the first run stopped and ends with every file complete, byte-exact, verified.
e2e_resume() {
  e2e_work="$(mktemp -d /tmp/vorn-e2e.XXXXXX)"
  local w="$e2e_work" vorn="$build_dir/cli/vorn.exe" dir
  dir="$(vorn_wine_path "$w/dl")"
  # 2 MiB/s a transfer: the 40 MB take several seconds, time enough to stop it halfway.
  vorn_demo_publisher_start "$build_dir" "$w/publisher" 2048 "$w/publisher.log" ||
    e2e_fail "the publisher did not start"
  echo "    publisher (VornPublisher.exe under Wine) on $vorn_demo_url"

  "$VORN_WINE_LOADER" "$vorn" get --server "$vorn_demo_url" --dir "$dir" --json \
    > "$w/run1.jsonl" 2> "$w/run1.err" &
  e2e_client=$!
  local kept=0 _
  for _ in $(seq 600); do
    kept=$(e2e_bytes_there)
    [ "$kept" -ge $((2 * 1024 * 1024)) ] && break
    kill -0 "$e2e_client" 2> /dev/null || e2e_fail "the first vorn get ended before it was stopped"
    sleep 0.1
  done
  [ "$kept" -ge $((2 * 1024 * 1024)) ] || e2e_fail "the first vorn get wrote no 2 MiB in 60 s"
  kill -KILL "$e2e_client"
  wait "$e2e_client" 2> /dev/null || true
  e2e_client=""
  grep -q '"event":"done"' "$w/run1.jsonl" && e2e_fail "the first run finished before it was killed"

  # What the crash left: at least one partial file, every byte there the publisher's.
  local f name size full partial=0
  kept=0
  for f in "$w"/publisher/files/*; do
    name="${f##*/}"
    [ -f "$w/dl/$name" ] || continue
    size=$(stat -c %s "$w/dl/$name")
    full=$(stat -c %s "$f")
    kept=$((kept + size))
    if [ "$size" -gt 0 ] && [ "$size" -lt "$full" ]; then partial=$((partial + 1)); fi
    cmp -n "$size" "$f" "$w/dl/$name" > /dev/null || e2e_fail "$name: the kept bytes are not the publisher's"
  done
  [ "$partial" -ge 1 ] || e2e_fail "no partial file was kept after the kill"
  echo "    killed vorn.exe with $kept bytes there ($partial partial files)"

  local rc=0
  "$VORN_WINE_LOADER" "$vorn" get --server "$vorn_demo_url" --dir "$dir" --json \
    > "$w/run2.jsonl" 2> "$w/run2.err" || rc=$?
  [ "$rc" -eq 0 ] || e2e_fail "the second vorn get exited with $rc"

  # The run's own account: its first progress once every size is known already counts
  # the kept bytes (a download begun afresh would start from nothing; a file whose size is
  # still being asked for counts nothing yet), every file was checked and matched, and the
  # last event says all is well.
  local report
  report="$(
    python3 - "$w/run2.jsonl" "$kept" << 'EOF'
import json, sys
events = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
kept = int(sys.argv[2])
wrong = []
progress = [e for e in events if e["event"] == "progress" and e["allSizesKnown"]]
if not progress:
    wrong.append("no progress event with every size known")
elif progress[0]["bytes"] < kept:
    wrong.append(f"the first progress counts {progress[0]['bytes']} bytes, fewer than the {kept} kept")
checked = {e["file"]: e["ok"] for e in events if e["event"] == "checked"}
if len(checked) != 4 or not all(checked.values()):
    wrong.append(f"checked: {checked}")
done = events[-1] if events else {}
if done.get("event") != "done" or done.get("exit") != 0 or done.get("failures"):
    wrong.append(f"the last event: {done}")
if wrong:
    print("; ".join(wrong))
    sys.exit(1)
print(f"resumed from {progress[0]['bytes']} bytes; {len(checked)} digests matched; {done['message']}")
EOF
  )" || e2e_fail "the second run's events: $report"
  for f in "$w"/publisher/files/*; do
    cmp "$f" "$w/dl/${f##*/}" || e2e_fail "${f##*/} differs from the publisher's"
  done
  echo "    $report; every file byte-exact"
  vorn_demo_publisher_stop
}

# --- a publisher's branded copies ------------------------------------------------------

# Copies made with vorn brand ask the branded server with no option and no variable set:
# vorn.exe fetches the list into a folder whose path has Chinese, spaces and more than 260
# characters; DownloadVorn.exe asks for the list as it opens.
e2e_brand() {
  local w port url md5 vorn="$build_dir/cli/vorn.exe" app="$build_dir/app/DownloadVorn.exe"
  w="$(mktemp -d /tmp/vorn-brand.XXXXXX)"
  e2e_work="$w"
  mkdir -p "$w/site/activity/ahtml/download" "$w/site/files"
  head -c 300000 /dev/urandom > "$w/site/files/a.bin"
  md5="$(md5sum "$w/site/files/a.bin" | cut -d' ' -f1)"
  port="$(vorn_free_port)"
  url="http://127.0.0.1:$port"
  printf '%s/files/a.bin;%s' "$url" "$md5" > "$w/site/activity/ahtml/downloadIni.html"
  echo '<html><body>notice</body></html>' > "$w/site/activity/ahtml/download/download.html"
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$w/site" > "$w/server.log" 2>&1 &
  e2e_server=$!
  local _
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$url/activity/ahtml/downloadIni.html" && break
    sleep 0.1
  done
  local plain=(env -u VORN_SERVER_BASE_URL -u VORN_PUBLISHER_KEYS "$VORN_WINE_LOADER")
  "${plain[@]}" "$vorn" brand "$(vorn_wine_path "$vorn")" "$(vorn_wine_path "$w/vorn-b.exe")" \
    --server "$url" > "$w/brand.out" 2>&1 || { cat "$w/brand.out" >&2; echo "branding vorn.exe failed" >&2; return 1; }
  "${plain[@]}" "$vorn" brand "$(vorn_wine_path "$app")" "$(vorn_wine_path "$w/app-b.exe")" \
    --server "$url" --title "星河 Downloader" > "$w/brand.out" 2>&1 ||
    { cat "$w/brand.out" >&2; echo "branding DownloadVorn.exe failed" >&2; return 1; }

  local long="$w/下载 目录/$(printf 'a%.0s' $(seq 120))/$(printf 'b%.0s' $(seq 120))"
  local rc=0
  "${plain[@]}" "$w/vorn-b.exe" get --dir "$(vorn_wine_path "$long")" --json \
    > "$w/get.jsonl" 2> "$w/get.err" || rc=$?
  if [ "$rc" -ne 0 ] || ! cmp -s "$w/site/files/a.bin" "$long/a.bin"; then
    echo "the branded vorn.exe (exit $rc) did not fetch a.bin into a ${#long}-character path:" >&2
    cat "$w/get.err" "$w/server.log" >&2
    return 1
  fi
  echo "    branded vorn.exe fetched its server's list into a ${#long}-character path"

  local asked
  asked="$(grep -c 'GET /activity/ahtml/downloadIni.html' "$w/server.log" || true)"
  "${plain[@]}" "$w/app-b.exe" > "$w/app.log" 2>&1 &
  e2e_client=$!
  for _ in $(seq 600); do
    [ "$(grep -c 'GET /activity/ahtml/downloadIni.html' "$w/server.log" || true)" -gt "$asked" ] && break
    sleep 0.2
  done
  kill -KILL "$e2e_client" 2> /dev/null || true
  wait "$e2e_client" 2> /dev/null || true
  e2e_client=""
  kill "$e2e_server" 2> /dev/null || true
  wait "$e2e_server" 2> /dev/null || true
  e2e_server=""
  if [ "$(grep -c 'GET /activity/ahtml/downloadIni.html' "$w/server.log" || true)" -le "$asked" ]; then
    echo "the branded DownloadVorn.exe did not ask its server for the list in 120 s" >&2
    cat "$w/app.log" >&2
    return 1
  fi
  echo "    branded DownloadVorn.exe asked its server for the list"
}

# --- the .exe files as shipped --------------------------------------------------------

# What the build put into the .exe files, read back from them: the icon at every size, the
# version of project() and the names CMake was given, and the manifest.
check_resources() {
  local version cache="$build_dir/CMakeCache.txt"
  version="$(sed -n 's/^project(DownloadVorn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  [ -n "$version" ] || { echo "no version in project()" >&2; return 1; }
  cached() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
  local common=(--version "$version" --icon-sizes "16,24,32,48,256"
    --company "$(cached VORN_COMPANY_NAME)" --product "$(cached VORN_PRODUCT_NAME)")
  local rc=0
  # The check itself first: it must refuse a file lacking any one of these.
  bash "$root/scripts/lib/test-pe-checks.sh" "$version" || rc=1
  /usr/bin/python3 "$root/scripts/lib/check-pe-resources.py" "${common[@]}" \
    --description "$(cached VORN_APP_DESCRIPTION)" "$build_dir/app/DownloadVorn.exe" || rc=1
  /usr/bin/python3 "$root/scripts/lib/check-pe-resources.py" "${common[@]}" \
    --description "$(cached VORN_CLI_DESCRIPTION)" "$build_dir/cli/vorn.exe" || rc=1
  # What a player downloads stays small: at most 16 MB and 8 MB as built.
  local exe limit size
  for exe in app/DownloadVorn.exe:16000000 cli/vorn.exe:8000000; do
    limit="${exe#*:}"
    exe="$build_dir/${exe%%:*}"
    size="$(stat -c %s "$exe")"
    echo "    ${exe##*/}: $size bytes (at most $limit)"
    [ "$size" -le "$limit" ] || { echo "${exe##*/} is larger than $limit bytes" >&2; rc=1; }
  done
  return "$rc"
}

# --- main --------------------------------------------------------------------------------

step "build" bash "$root/scripts/build-windows.sh"
status=0
step "resources" check_resources || status=1
step "signing" bash "$root/scripts/lib/test-sign-windows.sh" "$build_dir/cli/vorn.exe" || status=1
vorn_wine_prefix_from_cache
vorn_wine_setup
step "ctest" ctest --test-dir "$build_dir" --output-on-failure --timeout 900 "$@" || status=1
if [ "$e2e" = 1 ]; then
  step "end to end" e2e_resume || status=1
  rm -rf "$e2e_work"
  step "brand" e2e_brand || status=1
fi
exit $status
