#!/usr/bin/env bash
# Cross-builds DownloadVorn for 64-bit Windows on Debian 12 (run as root):
#   1. installs MinGW-w64, Wine and the build tools;
#   2. cross-builds curl (Schannel), libsodium, googletest and qtbase, all static, from
#      Debian's own sources into a cache outside the checkout, reused while the versions
#      stay the same;
#   3. configures and builds this project into build-windows/.
# Usage: scripts/build-windows.sh [--deps-only] [--export-prefix DIR]
#                                  [extra CMake arguments for step 3]
#   --export-prefix: once the dependencies are built, packs each of them (its files and its
#   stamps) as DIR/<name>-<version>_<hash>.tar.xz, for VORN_WINDOWS_PREFIX_ARCHIVE elsewhere.
# Environment: VORN_WINDOWS_CACHE (default /var/cache/vorn-windows),
#              VORN_WINDOWS_BUILD_DIR (default <checkout>/build-windows),
#              VORN_WINDOWS_PREFIX_ARCHIVE: such an archive, or a folder holding some (or
#              whole prefixes packed under the cache key, as before): each dependency found
#              there built from the same version, toolchain and options is unpacked instead
#              of built (scripts/lib/windows-prefix.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps_only=0
export_to=""
while [ $# -gt 0 ]; do
  case "$1" in
    --deps-only) deps_only=1 ;;
    --export-prefix)
      export_to="${2:?--export-prefix needs a folder}"
      shift
      ;;
    *) break ;;
  esac
  shift
done

triplet=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cache="${VORN_WINDOWS_CACHE:-/var/cache/vorn-windows}"
build_dir="${VORN_WINDOWS_BUILD_DIR:-$root/build-windows}"
jobs="$(nproc)"
export DEBIAN_FRONTEND=noninteractive

timings=()
current_stage=""
current_log=""
# Times each stage and, when one fails (set -e ends the script), names it and shows the end
# of its log, so a red run says at once whether the toolchain, a dependency or the project
# itself broke.
stage() {
  current_stage="$1"
  shift
  local start=$SECONDS
  echo "==> $current_stage"
  "$@"
  timings+=("$(printf '%-18s %5ds' "$current_stage" $((SECONDS - start)))")
  current_stage=""
}
on_exit() {
  local rc=$?
  [ $rc -ne 0 ] && [ -n "$current_stage" ] || return 0
  if [ -n "$current_log" ]; then
    tail -40 "$current_log" >&2
    echo "(whole log: $current_log)" >&2
  fi
  print_timings
  echo "==> stage '$current_stage' FAILED (exit $rc)" >&2
}
trap on_exit EXIT
print_timings() {
  echo "Stage times:"
  printf '  %s\n' "${timings[@]}"
}

# --- 1. tools ----------------------------------------------------------------------------

# Debian 12 lists only binary packages; apt-get source needs the matching deb-src entries.
add_deb_src() {
  local f=/etc/apt/sources.list.d/vorn-deb-src.sources
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  cat > "$f" << 'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt-get update -qq
}

install_tools() {
  # The host Qt 6.4.2 (same version as the cross-built one) supplies moc, rcc, uic, lrelease
  # and the Qt translations the window embeds; python3-jsonschema checks the --json lines
  # the command line's tests wrote; locales gives the Chinese locale Wine runs the settings
  # file's tests in; python3-pefile reads the .exe files' resources back and osslsigncode
  # signs and verifies them (scripts/test-windows.sh, scripts/sign-windows.sh).
  local pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    wine wine64 xvfb xauth dpkg-dev cmake ninja-build make pkg-config perl
    autoconf automake libtool
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
    python3-jsonschema locales python3-pefile osslsigncode)
  local missing=()
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  fi
  add_deb_src
}

# --- 2. dependencies ---------------------------------------------------------------------

# The newest source version apt offers for a package.
src_version() {
  local best="" v
  for v in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p'); do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best="$v"; fi
  done
  [ -n "$best" ] || {
    echo "no source package $1 (is deb-src enabled?)" >&2
    return 1
  }
  echo "$best"
}

compute_key() {
  v_curl="$(src_version curl)"
  v_qtbase="$(src_version qt6-base)"
  v_gtest="$(src_version googletest)"
  v_sodium="$(src_version libsodium)"
  v_gxx="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
  v_crt="$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
  key="curl-${v_curl}_qtbase-${v_qtbase}_googletest-${v_gtest}_libsodium-${v_sodium}"
  key+="_mingw-${v_gxx}_crt-${v_crt}"
  # qtbase is built for size (what players download); a prefix built otherwise has its own key.
  key+="_qt-os"
  work="$cache/$key"
  prefix="$work/prefix"
  mkdir -p "$work/src" "$work/build" "$work/stamps" "$work/logs" "$prefix"
  # Two runs building into one cache would trample each other's build folders.
  exec 9> "$work/.lock"
  flock -n 9 || {
    echo "waiting for another build-windows.sh using $work" >&2
    flock 9
  }
  echo "cache: $work"
}

# shellcheck source=scripts/lib/windows-prefix.sh
source "$root/scripts/lib/windows-prefix.sh"
# The dependencies packed one by one, in build order; none links against another (qtbase is
# built without its network module, hence without curl).
prefix_deps=(curl libsodium googletest qtbase)
prefix_dep_links() { :; }
# Which dependency a file of a prefix packed before the file lists were kept belongs to.
prefix_legacy_owner() {
  local f
  while IFS= read -r f; do
    case "$f" in
      include/curl/* | lib/libcurl.* | lib/pkgconfig/libcurl.pc | bin/curl-config | \
        share/aclocal/libcurl.m4) printf 'curl\t%s\n' "$f" ;;
      include/sodium.h | include/sodium/* | lib/libsodium.* | lib/pkgconfig/libsodium.pc)
        printf 'libsodium\t%s\n' "$f" ;;
      include/gtest/* | include/gmock/* | lib/libgtest* | lib/libgmock* | lib/cmake/GTest/* | \
        lib/pkgconfig/gtest*.pc | lib/pkgconfig/gmock*.pc) printf 'googletest\t%s\n' "$f" ;;
      *) printf 'qtbase\t%s\n' "$f" ;;
    esac
  done
}
# A moved qtbase: its target_qt.conf reaches the host's Qt in /usr by a path relative to bin/.
prefix_relocated() {
  local conf="$prefix/bin/target_qt.conf"
  [ "$1" = qtbase ] && [ -f "$conf" ] || return 0
  sed -i "s|^HostPrefix=.*|HostPrefix=$(realpath -m --relative-to="$prefix/bin" /usr)|" "$conf"
}

# Unpacks a Debian source package (with Debian's patches) once; the stamp is written last,
# so a download cut short is fetched again rather than built. A stamp without its folder
# came with an unpacked prefix archive, which holds no sources.
fetch_source() {
  local pkg="$1" ver="$2" stamp="$work/stamps/src-$1.done"
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$ver" ] && [ -d "$(src_dir "$pkg" "$ver")" ] &&
    return 0
  rm -f "$stamp"
  rm -rf "${work:?}/src/$pkg-"* "$work/src/${pkg}_"*
  (cd "$work/src" && apt-get source -qq "$pkg=$ver" > "$work/logs/src-$pkg.log" 2>&1) || {
    tail -20 "$work/logs/src-$pkg.log" >&2
    return 1
  }
  [ -d "$(src_dir "$pkg" "$ver")" ] || return 1
  echo "$ver" > "$stamp"
}
# Where dpkg-source unpacks a package: <package>-<upstream version>, no epoch, no revision.
src_dir() {
  local up="${2#*:}"
  echo "$work/src/$1-${up%-*}"
}

# Builds one dependency unless its stamps say it was built with this very recipe, version and
# toolchain, or another cache folder (before an update) or an archive in
# VORN_WINDOWS_PREFIX_ARCHIVE holds it so built; fetches its Debian source package
# (`source` = package=version) first. It installs under destdir, whose files are then moved
# into the prefix and listed as its own. A build folder left by an interrupted run is reused
# (make/ninja resume it) when its recipe is the same, and wiped when the recipe changed.
destdir=""
build_dep() {
  local name="$1" recipe="$2" fn="$3" source="${4:-}"
  local stamp="$work/stamps/$name.done" bdir="$work/build/$name"
  if prefix_dep_current "$name" "$recipe"; then
    echo "    $name: cached"
    return 0
  fi
  rm -f "$stamp"
  # The check program is run again against whatever was rebuilt or taken.
  rm -f "$work/stamps/smoke.done"
  if [ -n "$source" ] && prefix_dep_import "$name" "$recipe" "${VORN_WINDOWS_PREFIX_ARCHIVE:-}"; then
    return 0
  fi
  [ -z "$source" ] || fetch_source "${source%%=*}" "${source#*=}"
  if [ -f "$bdir/.recipe" ] && [ "$(cat "$bdir/.recipe")" != "$recipe" ]; then rm -rf "$bdir"; fi
  mkdir -p "$bdir"
  destdir="$work/stage/$name"
  rm -rf "$destdir"
  current_log="$work/logs/$name.log"
  echo "    $name: building (log: $current_log)"
  (
    cd "$bdir"
    "$fn" "$bdir" "$recipe"
  ) >> "$current_log" 2>&1
  current_log=""
  prefix_dep_install "$name" "$destdir"
  prefix_dep_stamp "$name" "$recipe"
}

# A configure step runs again only if the folder has not been configured with this recipe.
configured() { [ -f "$1/.recipe" ] && [ "$(cat "$1/.recipe")" = "$2" ]; }

cross_env=(CC="$triplet-gcc-posix" CXX="$triplet-g++-posix" AR="$triplet-ar"
  RANLIB="$triplet-ranlib" STRIP="$triplet-strip" RC="$triplet-windres"
  PKG_CONFIG_LIBDIR="" PKG_CONFIG_PATH="")

# HTTP and HTTPS only, TLS through Windows' own Schannel (no OpenSSL to ship or update).
curl_args() {
  echo --host=$triplet --prefix="$prefix" --disable-shared --enable-static --with-schannel \
    --without-openssl --without-gnutls --without-libpsl --without-brotli --without-zstd \
    --without-zlib --without-libssh2 --without-nghttp2 --without-libidn2 --without-librtmp \
    --without-ca-bundle --without-ca-path --disable-ldap --disable-ldaps --disable-dict \
    --disable-file --disable-ftp --disable-gopher --disable-imap --disable-mqtt --disable-pop3 \
    --disable-rtsp --disable-smb --disable-smtp --disable-telnet --disable-tftp \
    --disable-manual --disable-docs --disable-dependency-tracking
}
build_curl() {
  local bdir="$1" recipe="$2" src
  src="$(src_dir curl "$v_curl")"
  if ! configured "$bdir" "$recipe"; then
    # shellcheck disable=SC2046 # the arguments hold no spaces but the prefix, quoted there
    env "${cross_env[@]}" "$src/configure" $(curl_args)
    echo "$recipe" > "$bdir/.recipe"
  fi
  # Only the library and its headers: the curl tool and the docs are not needed.
  make -j"$jobs" -C lib
  make -C lib install DESTDIR="$destdir"
  make -C include install DESTDIR="$destdir"
  make install-pkgconfigDATA install-binSCRIPTS DESTDIR="$destdir"
}

sodium_args() {
  echo --host=$triplet --prefix="$prefix" --disable-shared --enable-static \
    --disable-dependency-tracking
}
build_sodium() {
  local bdir="$1" recipe="$2" src
  src="$(src_dir libsodium "$v_sodium")"
  # Debian's libsodium source is a git tree without a generated configure script.
  [ -x "$src/configure" ] || (cd "$src" && autoreconf -fi)
  if ! configured "$bdir" "$recipe"; then
    # shellcheck disable=SC2046
    env "${cross_env[@]}" "$src/configure" $(sodium_args)
    echo "$recipe" > "$bdir/.recipe"
  fi
  make -j"$jobs"
  make install DESTDIR="$destdir"
  # A static libsodium must be compiled against without dllimport; its .pc does not say so.
  sed -i '/^Cflags:/{/-DSODIUM_STATIC/!s/$/ -DSODIUM_STATIC/}' \
    "$destdir$prefix/lib/pkgconfig/libsodium.pc"
}

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release)

gtest_args() {
  echo -DVORN_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}
build_gtest() {
  local bdir="$1" recipe="$2" src
  src="$(src_dir googletest "$v_gtest")"
  if ! configured "$bdir" "$recipe"; then
    # shellcheck disable=SC2046
    cmake "${cmake_cross[@]}" -S "$src" -B "$bdir" $(gtest_args)
    echo "$recipe" > "$bdir/.recipe"
  fi
  ninja -j"$jobs"
  DESTDIR="$destdir" ninja install
}

# Core, Gui, Widgets, Test and the Windows platform and style plugins; the host's Qt 6.4.2
# supplies moc, rcc and uic. Everything else is off to keep the build short. OpenGL stays
# on (loaded at run time): the Windows platform plugin of 6.4.2 does not compile without
# it. Debian's tarball drops wintab.h, hence no tablet events. -Os and the features nothing
# uses left out keep DownloadVorn.exe small: it is what every player downloads first.
qtbase_args() {
  echo -DVORN_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_BUILD_MANUAL_TESTS=OFF \
    -DFEATURE_icu=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF \
    -DFEATURE_opengl=ON -DFEATURE_opengl_dynamic=ON \
    -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON -DFEATURE_directwrite=ON \
    -DFEATURE_testlib=ON -DFEATURE_widgets=ON -DFEATURE_gui=ON \
    -DFEATURE_optimize_size=ON -DFEATURE_textodfwriter=OFF
}
build_qtbase() {
  local bdir="$1" recipe="$2" src
  src="$(src_dir qt6-base "$v_qtbase")"
  if ! configured "$bdir" "$recipe"; then
    # shellcheck disable=SC2046
    cmake "${cmake_cross[@]}" -S "$src" -B "$bdir" $(qtbase_args)
    echo "$recipe" > "$bdir/.recipe"
  fi
  ninja -j"$jobs"
  DESTDIR="$destdir" ninja install
}

# A small Qt Widgets + libcurl + libsodium + googletest program built against the prefix
# and run under Wine: its stamp, like the others, is written only once it passed.
smoke_recipe() {
  cat "$root/scripts/lib/windows-smoke/"* "$root/scripts/lib/wine.sh" "$toolchain" | sha256sum
}
build_smoke() {
  local bdir="$1" recipe="$2"
  if ! configured "$bdir" "$recipe"; then
    cmake "${cmake_cross[@]}" -S "$root/scripts/lib/windows-smoke" -B "$bdir" \
      -DVORN_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    echo "$recipe" > "$bdir/.recipe"
  fi
  ninja -j"$jobs"
  # shellcheck source=scripts/lib/wine.sh
  source "$root/scripts/lib/wine.sh"
  VORN_WINE_PREFIX="$cache/wineprefix" vorn_wine_setup
  local rc=0
  vorn_wine_run "$bdir/vorn_windows_smoke.exe" || rc=$?
  vorn_wine_teardown
  return $rc
}

# --- 3. the project ----------------------------------------------------------------------

project_args=()
# Warnings are errors when VORN_WERROR says so (CI), as in scripts/build.sh.
case "${VORN_WERROR:-0}" in
  1 | ON | on) werror=ON ;;
  0 | OFF | off | "") werror=OFF ;;
  *) echo "VORN_WERROR: 1 or 0, got '$VORN_WERROR'" >&2; exit 2 ;;
esac
# ctest and any build step that runs a built program start the .exe through Wine
# (scripts/test-windows.sh prepares Wine's environment first).
configure_project() {
  # CMake keeps what it found (Qt6_DIR, CURL_LIBRARY...) in its cache: a build folder
  # configured against another cache key would go on using the old libraries.
  if [ -f "$build_dir/CMakeCache.txt" ] &&
    [ "$(sed -n 's/^VORN_WINDOWS_PREFIX:[A-Z]*=//p' "$build_dir/CMakeCache.txt")" != "$prefix" ]; then
    echo "    $build_dir was configured with other dependencies: configuring it afresh"
    rm -rf "$build_dir"
  fi
  cmake "${cmake_cross[@]}" -S "$root" -B "$build_dir" \
    -DVORN_WINDOWS_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 \
    "-DVORN_WERROR=$werror" "${project_args[@]}"
}
build_project() {
  cmake --build "$build_dir" --parallel "$jobs"
}

# --- main --------------------------------------------------------------------------------

project_args=("$@")
stage "tools" install_tools
stage "cache key" compute_key
stage "curl" build_dep curl "$(curl_args)" build_curl "curl=$v_curl"
stage "libsodium" build_dep libsodium "$(sodium_args)" build_sodium "libsodium=$v_sodium"
stage "googletest" build_dep googletest "$(gtest_args)" build_gtest "googletest=$v_gtest"
stage "qtbase" build_dep qtbase "$(qtbase_args)" build_qtbase "qt6-base=$v_qtbase"
stage "smoke under Wine" build_dep smoke "$(smoke_recipe)" build_smoke
prefix_import_done
echo "Dependencies are in $prefix"
[ -z "$export_to" ] || stage "export prefix" prefix_export "$export_to" "${prefix_deps[@]}"
if [ $deps_only = 1 ]; then
  print_timings
  exit 0
fi
stage "project configure" configure_project
stage "project build" build_project
print_timings
echo "Built into $build_dir"
