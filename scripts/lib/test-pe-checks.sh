#!/usr/bin/env bash
# Shows that check-pe-resources.py catches each fault: small .exe files built with MinGW
# from the project's own resource script, each with one thing missing or wrong, must all be
# refused, naming that thing, and the one with everything must pass.
# Usage: scripts/lib/test-pe-checks.sh VERSION
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
version="${1:?usage: test-pe-checks.sh VERSION}"
work="$(mktemp -d /tmp/vorn-pe-checks.XXXXXX)"
trap 'rm -rf "$work"' EXIT
w="$work"
triplet=x86_64-w64-mingw32
check="$root/scripts/lib/check-pe-resources.py"
commas="$(echo "$version.0.0.0" | cut -d. -f1-4 | tr . ,)"

echo 'int main(void) { return 0; }' > "$w/main.c"
"$triplet-gcc-posix" -c "$w/main.c" -o "$w/main.o"

# An icon without its 24 px image, and manifests each lacking one setting.
/usr/bin/python3 - "$root/resources/vorn.ico" "$w/no24.ico" << 'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
n = struct.unpack_from("<H", data, 4)[0]
entries = [data[6 + 16 * i:22 + 16 * i] for i in range(n)]
keep = [e for e in entries if e[0] != 24]
images = [data[struct.unpack_from("<I", e, 12)[0]:][:struct.unpack_from("<I", e, 8)[0]] for e in keep]
offset = 6 + 16 * len(keep)
out = bytearray(struct.pack("<HHH", 0, 1, len(keep)))
for e, img in zip(keep, images):
    out += e[:12] + struct.pack("<I", offset)
    offset += len(img)
for img in images:
    out += img
open(sys.argv[2], "wb").write(out)
PY
manifest="$root/resources/windows/vorn.manifest"
sed '/longPathAware/d' "$manifest" > "$w/no-longpath.manifest"
sed 's/PerMonitorV2/PerMonitor/' "$manifest" > "$w/v1.manifest"
sed '/activeCodePage/d' "$manifest" > "$w/no-utf8.manifest"
sed 's/asInvoker/requireAdministrator/' "$manifest" > "$w/admin.manifest"
sed '/8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a/d' "$manifest" > "$w/no-win10.manifest"

# build NAME ICON MANIFEST VERSION-COMMAS VERSION [no-version]
build() {
  local name="$1" icon="$2" man="$3" vc="$4" v="$5"
  sed -e "s|@VORN_RC_ICON@|$icon|" -e "s|@VORN_RC_MANIFEST@|$man|" \
    -e "s|@VORN_RC_VERSION_COMMAS@|$vc|" -e "s|@VORN_RC_VERSION@|$v|" \
    -e 's|@VORN_RC_COMPANY@|Co|' -e 's|@VORN_RC_PRODUCT@|Prod|' -e 's|@VORN_RC_[A-Z]*@|x|' \
    "$root/resources/windows/vorn.rc.in" > "$w/$name.rc"
  if [ "$icon" = none ]; then sed -i '/^1 ICON/d' "$w/$name.rc"; fi
  if [ "$man" = none ]; then sed -i '/^1 24/d' "$w/$name.rc"; fi
  if [ "${6:-}" = no-version ]; then sed -i '/^VS_VERSION_INFO/,$d' "$w/$name.rc"; fi
  "$triplet-windres" "$w/$name.rc" -O coff -o "$w/$name.res.o"
  "$triplet-gcc-posix" -static "$w/main.o" "$w/$name.res.o" -o "$w/$name.exe"
}
ico="$root/resources/vorn.ico"
build good "$ico" "$manifest" "$commas" "$version"
build no-icon none "$manifest" "$commas" "$version"
build no-24 "$w/no24.ico" "$manifest" "$commas" "$version"
build no-manifest "$ico" none "$commas" "$version"
build no-longpath "$ico" "$w/no-longpath.manifest" "$commas" "$version"
build dpi-v1 "$ico" "$w/v1.manifest" "$commas" "$version"
build no-utf8 "$ico" "$w/no-utf8.manifest" "$commas" "$version"
build admin "$ico" "$w/admin.manifest" "$commas" "$version"
build no-win10 "$ico" "$w/no-win10.manifest" "$commas" "$version"
build other-version "$ico" "$manifest" "$commas" "$version.9"
build other-fixed "$ico" "$manifest" "9,9,9,9" "$version"
build no-version "$ico" "$manifest" "$commas" "$version" no-version

args=(--version "$version" --company Co --product Prod)
/usr/bin/python3 "$check" "${args[@]}" "$w/good.exe" > /dev/null || {
  echo "check-pe-resources.py refused an .exe with everything" >&2
  exit 1
}
status=0
# Each faulty file, and a word its refusal must hold.
for pair in "no-icon:no icon group" "no-24:icon sizes missing: [24]" \
  "no-manifest:no application manifest" "no-longpath:longPathAware" "dpi-v1:dpiAwareness" \
  "no-utf8:activeCodePage" "admin:requestedExecutionLevel" "no-win10:supportedOS" \
  "other-version:FileVersion is" "other-fixed:fixed FILEVERSION" \
  "no-version:no version resource"; do
  name="${pair%%:*}" word="${pair#*:}"
  if /usr/bin/python3 "$check" "${args[@]}" "$w/$name.exe" > "$w/$name.out" 2>&1; then
    echo "check-pe-resources.py passed $name.exe" >&2
    status=1
  elif ! grep -qF "$word" "$w/$name.out"; then
    echo "check-pe-resources.py refused $name.exe without saying '$word':" >&2
    cat "$w/$name.out" >&2
    status=1
  fi
done
[ $status -ne 0 ] || echo "    the check refuses each of 11 faulty .exe files and passes a whole one"
exit $status
