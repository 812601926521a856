#!/usr/bin/env bash
# Checks scripts/lib/windows-prefix.sh on three tiny fake dependencies (no compiler, a few
# seconds): what is taken from which archive, what is rebuilt, and that a moved prefix
# names its new place. alpha stands for curl, big for qtbase; beta links against alpha.
# Usage: scripts/lib/test-prefix-archive.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=scripts/lib/windows-prefix.sh
source "$root/scripts/lib/windows-prefix.sh"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what" >&2
    failures=$((failures + 1))
  fi
}

prefix_dep_links() { [ "$1" != beta ] || echo alpha; }
prefix_legacy_owner() {
  local f
  while IFS= read -r f; do
    case "$f" in
      include/alpha* | lib/libalpha.a | lib/pkgconfig/alpha.pc) printf 'alpha\t%s\n' "$f" ;;
      include/beta.h | lib/libbeta.a | lib/pkgconfig/beta.pc) printf 'beta\t%s\n' "$f" ;;
      *) printf 'big\t%s\n' "$f" ;;
    esac
  done
}
relocated=()
prefix_relocated() { relocated+=("$1"); }

# What a fake dependency installs: its version in a header, the prefix in a .pc file (as
# pkg-config files and libtool archives have it), a binary with the prefix in it, and, in
# alpha 1.0 only, a header later versions dropped. BIG_EXTRA adds a file to big.
fake_build() {
  local name="$1" version="$2" at="$destdir$prefix"
  mkdir -p "$at/include" "$at/lib/pkgconfig"
  echo "$name $version" > "$at/include/$name.h"
  printf 'prefix=%s\nVersion: %s\n' "$prefix" "$version" > "$at/lib/pkgconfig/$name.pc"
  printf '\0%s' "$prefix" > "$at/lib/lib$name.a"
  if [ "$name" = alpha ] && [ "$version" = 1.0 ]; then echo old > "$at/include/alpha-old.h"; fi
  if [ "$name" = big ]; then
    mkdir -p "$at/share/big"
    echo "$prefix" > "$at/share/big/paths.txt"
    if [ -n "${BIG_EXTRA:-}" ]; then echo extra > "$at/share/big/$BIG_EXTRA"; fi
  fi
  if [ "$name" = beta ] && [ -n "${BETA_CLASH:-}" ]; then echo beta > "$at/include/alpha.h"; fi
}

# run CACHE KEY [ARCHIVES]: what build-windows.sh does for each dependency; prints the
# ones built from source. BIG_OPTION changes big's recipe.
at() {
  key="$2"
  work="$1/$key"
  prefix="$work/prefix"
  mkdir -p "$work/stamps" "$prefix"
}
run() {
  local from="${3:-}" name recipe built=()
  at "$1" "$2"
  for name in alpha beta big; do
    recipe="--prefix=$prefix --enable-$name"
    [ "$name" != big ] || recipe+="${BIG_OPTION:-}"
    if prefix_dep_current "$name" "$recipe"; then continue; fi
    rm -f "$work/stamps/$name.done"
    if prefix_dep_import "$name" "$recipe" "$from" > /dev/null; then continue; fi
    destdir="$work/stage/$name"
    fake_build "$name" "$(prefix_key_part "$key" "$name")"
    prefix_dep_install "$name" "$destdir" || return 1
    prefix_dep_stamp "$name" "$recipe"
    built+=("$name")
  done
  prefix_import_done
  echo "${built[*]}"
}
built_is() { [ "$1" = "$2" ] || { echo "  built '$1', expected '$2'" >&2 && return 1; }; }
has() { [ -e "$tmp/$1/$2/prefix/$3" ]; }
holds() { grep -qF "$4" "$tmp/$1/$2/prefix/$3"; }

k10="alpha-1.0_beta-2.0_big-3.0_mingw-12.2_crt-10.0_flag"
k11="alpha-1.1_beta-2.0_big-3.0_mingw-12.2_crt-10.0_flag"
kcrt="alpha-1.0_beta-2.0_big-3.0_mingw-12.2_crt-11.0_flag"

check "a fresh cache builds everything" built_is "$(run "$tmp/a" "$k10")" "alpha beta big"
check "nothing is rebuilt when nothing changed" built_is "$(run "$tmp/a" "$k10")" ""
at "$tmp/a" "$k10"
prefix_export "$tmp/packed" alpha beta big > /dev/null
check "each dependency is packed on its own" \
  [ "$(find "$tmp/packed" -name '*.tar.xz' | wc -l)" = 3 ]
check "an archive holds only its dependency's files" \
  [ -z "$(tar -tJf "$tmp/packed"/big-3.0_*.tar.xz | grep -E 'alpha|beta')" ]

check "a fresh cache elsewhere takes everything from the archives" \
  built_is "$(run "$tmp/b" "$k10" "$tmp/packed")" ""
check "a moved prefix's text files name the new place" \
  holds b "$k10" share/big/paths.txt "$tmp/b/$k10/prefix"
check "a moved prefix's text files no longer name the old one" \
  [ -z "$(grep -rlF "$tmp/a/" "$tmp/b/$k10/prefix" --exclude='*.a')" ]
check "the moved dependencies are handed to prefix_relocated" \
  [ "$(relocated=() && run "$tmp/r" "$k10" "$tmp/packed" > /dev/null && echo "${relocated[*]}")" = "alpha beta big" ]

check "a changed alpha rebuilds alpha and beta, which links against it, and takes big" \
  built_is "$(run "$tmp/c" "$k11" "$tmp/packed")" "alpha beta"
check "alpha's own files are rebuilt: its new version" holds c "$k11" include/alpha.h "alpha 1.1"
check "big came from the archive" holds c "$k11" share/big/paths.txt "$tmp/c/$k11/prefix"

check "another C runtime rebuilds everything" \
  built_is "$(run "$tmp/d" "$kcrt" "$tmp/packed")" "alpha beta big"

check "big built with other options is not taken" \
  built_is "$(BIG_OPTION=" --with-more" run "$tmp/e" "$k10" "$tmp/packed")" "big"
check "changed options rebuild in place and drop the files the old build left" \
  built_is "$(BIG_EXTRA=gone.txt BIG_OPTION=" --x" run "$tmp/e" "$k10" > /dev/null &&
    BIG_OPTION=" --y" run "$tmp/e" "$k10")" "big"
check "  (the file is gone)" eval "! has e '$k10' share/big/gone.txt"
check "  (alpha's files are still there)" has e "$k10" include/alpha.h

# An archive under another dependency's name, or under its own name with another version,
# is looked inside and refused.
mkdir -p "$tmp/wrong"
for name in alpha beta big; do
  cp "$tmp/packed"/alpha-*.tar.xz "$tmp/wrong/$(at "$tmp/c" "$k11" &&
    prefix_archive_name "$name" "--prefix=$prefix --enable-$name")"
done
check "archives holding another dependency or version are refused" \
  built_is "$(run "$tmp/f" "$k11" "$tmp/wrong")" "alpha beta big"

# A whole prefix packed as before (stamps of options only, named after the cache key):
# with alpha changed, big is still taken out of it, and only big's files.
mkdir -p "$tmp/old"
(cd "$tmp/a/$k10" && rm -f stamps/*.id stamps/*.files && tar -cJf "$tmp/old/$k10.tar.xz" prefix stamps)
check "a whole old prefix gives big although alpha changed" \
  built_is "$(run "$tmp/g" "$k11" "$tmp/old/$k10.tar.xz")" "alpha beta"
check "  (big's files came)" holds g "$k11" share/big/paths.txt "$tmp/g/$k11/prefix"
check "  (none of the old alpha's)" eval "! has g '$k11' include/alpha-old.h"
check "  (big's list holds only big's files)" \
  [ "$(cat "$tmp/g/$k11/stamps/big.files")" = "$(printf '%s\n' include/big.h lib/libbig.a lib/pkgconfig/big.pc share/big/paths.txt)" ]
check "a whole old prefix with the same versions gives everything" \
  built_is "$(run "$tmp/h" "$k10" "$tmp/old")" ""
check "a whole old prefix whose big had other options gives alpha and beta only" \
  built_is "$(BIG_OPTION=" --with-more" run "$tmp/i" "$k10" "$tmp/old")" "big"

check "a file two dependencies install stops the build" \
  eval "! (BETA_CLASH=1 run '$tmp/j' '$k10' > /dev/null 2>&1)"

# The cache's own folder for the versions before an update serves like an archive, unless
# another run holds it.
exec {held}> "$tmp/a/$k10/.lock"
flock "$held"
check "a cache folder another run holds is left alone" \
  built_is "$(run "$tmp/a" "${k10}_held" && rm -rf "$tmp/a/${k10}_held")" "alpha beta big"
exec {held}>&-
check "the cache's folder before alpha changed gives big" built_is "$(run "$tmp/a" "$k11")" "alpha beta"
check "  (big's files came)" holds a "$k11" share/big/paths.txt "$tmp/a/$k11/prefix"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all prefix archive checks passed"
