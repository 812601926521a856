#!/usr/bin/env bash
# Makes what players download, in dist/:
#   DownloadVorn-<version>-windows-x64.zip  DownloadVorn.exe, vorn.exe and a short readme
#   downloadvorn_<version>_amd64.deb        the Linux programs, their desktop entry and icon
# Usage: scripts/package.sh [--server URL] [--publisher-keys KEYS] [--title TEXT]
#                           [--pfx FILE --password-file FILE [--timestamp URL]]
#   --server, --publisher-keys and --title brand every program packed (vorn brand), so a
#   publisher ships its own server and keys without building; --pfx and --password-file
#   then sign the .exe files (scripts/sign-windows.sh). Signing comes after branding: a
#   change to a signed file breaks its signature.
# Builds what it needs: Windows with scripts/build-windows.sh (its cached dependencies
# reused), Linux as Release in build-package/.
# Environment: VORN_PACKAGE_ONLY=windows or linux makes one of the two;
# VORN_PACKAGE_REUSE_BUILD=1 packs the test builds (build/, build-windows/) instead of
# building (CI, to check the packaging itself).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dist="$root/dist"

usage() {
  sed -n '5,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
brand=()
sign=()
while [ $# -gt 0 ]; do
  case "$1" in
    --server | --publisher-keys | --title) brand+=("$1" "${2:?$1 needs a value}"); shift ;;
    --pfx | --password-file | --timestamp) sign+=("$1" "${2:?$1 needs a value}"); shift ;;
    -h | --help) usage ;;
    *) echo "package.sh: unknown argument $1" >&2; usage ;;
  esac
  shift
done
only="${VORN_PACKAGE_ONLY:-}"
case "$only" in "" | windows | linux) ;; *) echo "VORN_PACKAGE_ONLY: windows or linux" >&2; exit 2 ;; esac

# dpkg-shlibdeps (dpkg-dev) turns the libraries the programs link into the package's
# dependencies; CPack finds the programs with file(1).
missing=()
for p in dpkg-dev file; do
  dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

version="$(sed -n 's/^project(DownloadVorn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
if [ "${VORN_PACKAGE_REUSE_BUILD:-0}" = 1 ]; then
  linux_build="$root/build"
  windows_build="$root/build-windows"
else
  linux_build="$root/build-package"
  windows_build="${VORN_WINDOWS_BUILD_DIR:-$root/build-windows}"
  VORN_BUILD_DIR="$linux_build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
    -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF
  [ "$only" = linux ] || VORN_WINDOWS_BUILD_DIR="$windows_build" bash "$root/scripts/build-windows.sh"
fi
vorn="$linux_build/cli/vorn"
[ -x "$vorn" ] || { echo "package.sh: no $vorn: build first" >&2; exit 1; }
mkdir -p "$dist"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# brand_copy IN OUT: OUT is IN, branded when brand options were given.
brand_copy() {
  if [ ${#brand[@]} -gt 0 ]; then
    "$vorn" brand "$1" "$2" "${brand[@]}" > /dev/null
  else
    cp "$1" "$2"
  fi
}

if [ "$only" != linux ]; then
  mkdir -p "$work/win"
  for exe in app/DownloadVorn.exe cli/vorn.exe; do
    brand_copy "$windows_build/$exe" "$work/win/${exe##*/}"
  done
  if [ ${#sign[@]} -gt 0 ]; then
    bash "$root/scripts/sign-windows.sh" "${sign[@]}" "$work/win/DownloadVorn.exe" "$work/win/vorn.exe"
  fi
  cp "$root/resources/windows/README-player.txt" "$work/win/README.txt"
  zip="$dist/DownloadVorn-$version-windows-x64.zip"
  python3 - "$zip" "$work/win" DownloadVorn.exe vorn.exe README.txt << 'PY'
import os, sys, zipfile
out, folder, names = sys.argv[1], sys.argv[2], sys.argv[3:]
with zipfile.ZipFile(out + ".tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in names:
        z.write(os.path.join(folder, name), "DownloadVorn/" + name)
os.replace(out + ".tmp", out)
PY
  echo "$zip ($(stat -c %s "$zip") bytes)"
fi

if [ "$only" != windows ]; then
  # The package is made from a copy of the build's programs, branded, so the build
  # itself stays as it was built.
  stage="$work/stage"
  DESTDIR="$stage" cmake --install "$linux_build" --prefix /usr --strip > /dev/null
  for exe in "$stage"/usr/bin/*; do
    brand_copy "$exe" "$exe.branded"
    mv "$exe.branded" "$exe"
    chmod 755 "$exe"
  done
  (cd "$linux_build" && cpack -G DEB -B "$work/cpack" \
    -D CPACK_INSTALLED_DIRECTORIES="$stage;." -D CPACK_INSTALL_CMAKE_PROJECTS= > "$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; exit 1; }
  deb="$(ls "$work"/cpack/*.deb)"
  mv "$deb" "$dist/"
  echo "$dist/${deb##*/} ($(stat -c %s "$dist/${deb##*/}") bytes)"
fi
