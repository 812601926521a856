#!/usr/bin/env bash
# Checks that every tracked C++ source and header is formatted as the root .clang-format
# says; lists the files that are not (fix one with `clang-format -i FILE`).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
cd "$root"
clang-format --dump-config > /dev/null # a broken .clang-format fails here, not per file

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "no tracked C++ files: is this a git checkout?" >&2; exit 1; }
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" > /dev/null 2>&1 || bad+=("$f")
done

if [ ${#bad[@]} -gt 0 ]; then
  echo "Not formatted with .clang-format ($(clang-format --version | head -1)):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "Fix with: clang-format -i FILE" >&2
  exit 1
fi
echo "All ${#files[@]} C++ files are formatted."
