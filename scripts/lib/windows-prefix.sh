# shellcheck shell=bash disable=SC2154 # work, prefix and key are the caller's
# The Windows dependency prefix, one dependency at a time (sourced by build-windows.sh).
# Every dependency installs into the one prefix (CMake and pkg-config find them all there),
# yet each is recorded, taken from an archive, rebuilt and packed on its own, so that a
# Debian update of curl rebuilds curl and leaves qtbase, the long build, alone:
#   stamps/NAME.done   the recipe it was built with (its configure options, which name the
#                      prefix): compared as before;
#   stamps/NAME.id     what else it was built from: its source version, the compiler's and
#                      the C runtime's, and the hash of each dependency it links against;
#   stamps/NAME.files  the files it installed, relative to the prefix.
# A cache folder or archive from before .id and .files (named after the whole cache key)
# still serves: the versions come from its name, the files from prefix_legacy_owner.
#
# The caller sets work (the cache folder: prefix/ and stamps/), prefix ($work/prefix) and
# key (the cache key: <name>-<version> parts, mingw-<version> and crt-<version>, joined by
# _) and defines prefix_dep_links NAME (the dependencies NAME links against, built first),
# prefix_legacy_owner (reads paths, prints "<dependency><tab><path>" for each) and
# prefix_relocated NAME (fixes what replacing the old prefix's path could not after a move).

# The prefix a recipe installs into, as its --prefix= or -DCMAKE_INSTALL_PREFIX= says.
prefix_of_recipe() {
  sed -n 's/.*\(--prefix=\|-DCMAKE_INSTALL_PREFIX=\)\([^ ]*\).*/\2/p' <<< "$1" | head -1
}

# A recipe with its own prefix written as @PREFIX@: recipes from two cache folders compare.
prefix_normal_recipe() {
  local recipe="$1" at
  at="$(prefix_of_recipe "$recipe")"
  [ -z "$at" ] || recipe="${recipe//"$at"/@PREFIX@}"
  printf '%s\n' "$recipe"
}

# The version a cache key gives for NAME (its part NAME-<version>), empty if none.
prefix_key_part() {
  local parts part
  IFS=_ read -ra parts <<< "$1"
  for part in "${parts[@]}"; do
    if [ "${part#"$2"-}" != "$part" ]; then
      printf '%s\n' "${part#"$2"-}"
      return 0
    fi
  done
}

# What a cache key says NAME is built from: its version and the toolchain's.
prefix_key_id() {
  printf 'version %s\ntoolchain mingw-%s crt-%s\n' "$(prefix_key_part "$1" "$2")" \
    "$(prefix_key_part "$1" mingw)" "$(prefix_key_part "$1" crt)"
}

# The dependencies NAME links against, each with its hash in the cache folder SRC.
prefix_links_id() {
  local src="$1" skey="$2" name="$3" dep
  for dep in $(prefix_dep_links "$name"); do
    printf 'links %s %s\n' "$dep" "$(prefix_dep_hash "$src" "$skey" "$dep")"
  done
}

# What NAME in SRC (a cache folder or an unpacked archive, named SKEY) was built from.
prefix_dep_id() {
  local src="$1" skey="$2" name="$3"
  if [ -f "$src/stamps/$name.id" ]; then
    cat "$src/stamps/$name.id"
  else
    prefix_key_id "$skey" "$name"
    prefix_links_id "$src" "$skey" "$name"
  fi
}

# What NAME is to be built from here.
prefix_dep_want() {
  prefix_key_id "$key" "$1"
  prefix_links_id "$work" "$key" "$1"
}

# A short hash of an identity (prefix_dep_id) and a recipe.
prefix_hash() {
  { printf '%s\n' "$1"; prefix_normal_recipe "$2"; } | sha256sum | cut -c1-16
}
prefix_dep_hash() {
  local src="$1" skey="$2" name="$3" recipe=""
  [ ! -f "$src/stamps/$name.done" ] || recipe="$(cat "$src/stamps/$name.done")"
  prefix_hash "$(prefix_dep_id "$src" "$skey" "$name")" "$recipe"
}

# The name a dependency built from this recipe is packed under.
prefix_archive_name() {
  printf '%s-%s_%s.tar.xz\n' "$1" "$(prefix_key_part "$key" "$1")" \
    "$(prefix_hash "$(prefix_dep_want "$1")" "$2")"
}

# True when the cache folder holds NAME built from this recipe, version and toolchain.
prefix_dep_current() {
  [ -f "$work/stamps/$1.done" ] && [ "$(cat "$work/stamps/$1.done")" = "$2" ] &&
    [ "$(prefix_dep_id "$work" "$key" "$1")" = "$(prefix_dep_want "$1")" ]
}

# Records NAME as built here from RECIPE (the file list is written by prefix_dep_install).
prefix_dep_stamp() {
  prefix_dep_want "$1" > "$work/stamps/$1.id"
  printf '%s\n' "$2" > "$work/stamps/$1.done"
}

# The files of NAME in SRC, relative to its prefix: its list, or for a prefix from before
# the lists, what prefix_legacy_owner gives NAME among the files no list claims.
prefix_dep_files() {
  local src="$1" name="$2"
  if [ -f "$src/stamps/$name.files" ]; then
    cat "$src/stamps/$name.files"
    return 0
  fi
  [ -d "$src/prefix" ] || return 0
  (cd "$src/prefix" && find . \( -type f -o -type l \) -printf '%P\n') | LC_ALL=C sort |
    LC_ALL=C comm -23 - <(find "$src/stamps" -name '*.files' -exec cat {} + | LC_ALL=C sort -u) |
    prefix_legacy_owner | awk -F '\t' -v n="$name" '$1 == n { print $2 }'
}

# Fails, naming the file, when LIST holds a file another dependency's list claims.
prefix_check_clash() {
  local name="$1" list="$2" other clash
  for other in "$work"/stamps/*.files; do
    if [ ! -f "$other" ] || [ "$other" = "$work/stamps/$name.files" ]; then continue; fi
    clash="$(LC_ALL=C comm -12 <(LC_ALL=C sort "$list") <(LC_ALL=C sort "$other") | head -1)"
    if [ -n "$clash" ]; then
      echo "$name installs $clash, which $(basename "$other" .files) installed already" >&2
      return 1
    fi
  done
}

# Removes NAME's files from the prefix (before it is installed again).
prefix_dep_remove() {
  local name="$1" f
  while IFS= read -r f; do
    [ -z "$f" ] || rm -f "$prefix/$f"
  done < <(prefix_dep_files "$work" "$name")
  rm -f "$work/stamps/$name.files"
  find "$prefix" -mindepth 1 -type d -empty -delete
}

# Moves what NAME installed under STAGE (its DESTDIR) into the prefix and lists its files.
prefix_dep_install() {
  local name="$1" stage="$2" list="$work/stamps/$1.files" stray
  if [ -d "$stage" ]; then
    stray="$(find "$stage" \( -type f -o -type l \) -not -path "$stage$prefix/*" | head -1)"
    if [ -n "$stray" ]; then
      echo "$name installed ${stray#"$stage"}, outside the prefix" >&2
      return 1
    fi
  fi
  if [ -d "$stage$prefix" ]; then
    (cd "$stage$prefix" && find . \( -type f -o -type l \) -printf '%P\n') | LC_ALL=C sort
  fi > "$list.new" || return 1
  # Spelled out: set -e does not hold where this is called as a condition.
  prefix_check_clash "$name" "$list.new" || return 1
  prefix_dep_remove "$name" && mv "$list.new" "$list" || return 1
  if [ -d "$stage$prefix" ]; then cp -a "$stage$prefix/." "$prefix/" || return 1; fi
  rm -rf "$stage"
}

# Where NAME built from RECIPE may be found: the other folders of this cache (the versions
# before an update), then in FROM (one archive, or a folder of them) the archive packed
# under its own name and any whole prefix; each only if its key gives NAME the same version
# and toolchain.
prefix_candidates() {
  local name="$1" recipe="$2" from="$3" own archive skey folder
  own="$(prefix_archive_name "$name" "$recipe")"
  local whole=()
  for folder in "$(dirname "$work")"/*/; do
    folder="${folder%/}"
    [ "$folder" != "$work" ] && [ -f "$folder/stamps/$name.done" ] && whole+=("$folder")
  done
  if [ -d "$from" ]; then
    [ ! -f "$from/$own" ] || echo "$from/$own"
    whole+=("$from"/*.tar.xz)
  elif [ -f "$from" ]; then
    if [ "$(basename "$from")" = "$own" ]; then echo "$from"; fi
    whole+=("$from")
  fi
  for archive in "${whole[@]}"; do
    [ -e "$archive" ] || continue
    skey="$(basename "$archive" .tar.xz)"
    [ -n "$(prefix_key_part "$skey" "$name")" ] && [ -n "$(prefix_key_part "$skey" mingw)" ] &&
      [ "$(prefix_key_id "$skey" "$name")" = "$(prefix_key_id "$key" "$name")" ] &&
      echo "$archive"
  done
}

# An archive unpacked once per run under $work/import (prefix_import_done removes it).
prefix_unpacked() {
  local dir
  dir="$work/import/$(basename "$1" .tar.xz)"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    tar -xJf "$1" -C "$dir" || return 1
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}
prefix_import_done() { rm -rf "${work:?}/import"; }

# Takes NAME built from RECIPE out of another cache folder or an archive (prefix_candidates)
# when one holds it built from the same version, toolchain and linked dependencies, with the
# same recorded options; its text files are moved to this prefix's path. Fails (to build
# it) when none does.
prefix_dep_import() {
  local name="$1" recipe="$2" from="$3" want source src lock rc
  local sources=()
  want="$(prefix_dep_want "$name")"
  mapfile -t sources < <(prefix_candidates "$name" "$recipe" "$from")
  for source in "${sources[@]}"; do
    rc=1
    if [ -d "$source" ]; then
      # Another run may be building in that cache folder: it is read only while none is.
      exec {lock}> "$source/.lock" || continue
      if flock -n "$lock"; then
        prefix_take "$name" "$recipe" "$want" "$source" "$(basename "$source")" && rc=0 || rc=$?
      fi
      exec {lock}>&-
    elif src="$(prefix_unpacked "$source")"; then
      prefix_take "$name" "$recipe" "$want" "$src" "$(basename "$source" .tar.xz)" && rc=0 || rc=$?
    fi
    case $rc in
      0)
        echo "    $name: taken from $source"
        return 0
        ;;
      2) return 1 ;;
    esac
  done
  echo "    $name: no other cache folder${from:+ nor $from} holds it built from this version," \
    "toolchain and options"
  return 1
}

# prefix_take NAME RECIPE WANT SRC SKEY: copies NAME out of SRC (named SKEY) if it is WANT
# built from RECIPE. Fails with 1 when it is not, with 2 when copying failed.
prefix_take() {
  local name="$1" recipe="$2" want="$3" src="$4" skey="$5" old f list="$work/stamps/$1.files"
  local moved=()
  [ -f "$src/stamps/$name.done" ] || return 1
  if [ "$(prefix_dep_id "$src" "$skey" "$name")" != "$want" ]; then
    echo "    $name: $skey holds it built from other versions"
    return 1
  fi
  if [ "$(prefix_normal_recipe "$(cat "$src/stamps/$name.done")")" != \
    "$(prefix_normal_recipe "$recipe")" ]; then
    echo "    $name: $skey holds it built with other options"
    return 1
  fi
  prefix_dep_files "$src" "$name" > "$list.new"
  if [ ! -s "$list.new" ]; then
    echo "    $name: $skey holds none of its files"
    rm -f "$list.new"
    return 1
  fi
  # Called as a condition, where set -e does not hold: each step says when it failed.
  prefix_check_clash "$name" "$list.new" || { rm -f "$list.new" && return 1; }
  if ! { prefix_dep_remove "$name" && mv "$list.new" "$list" &&
    tar -cf - -C "$src/prefix" --no-recursion -T "$list" | tar -xf - -C "$prefix"; }; then
    echo "    $name: could not copy it out of $skey" >&2
    return 2
  fi
  old="$(prefix_of_recipe "$(cat "$src/stamps/$name.done")")"
  if [ -n "$old" ] && [ "$old" != "$prefix" ]; then
    mapfile -t moved < <(cd "$prefix" && tr '\n' '\0' < "$list" | xargs -0 grep -lIF -- "$old")
    for f in "${moved[@]}"; do
      [ -L "$prefix/$f" ] || OLD="$old" NEW="$prefix" perl -pi -e 's/\Q$ENV{OLD}\E/$ENV{NEW}/g' \
        "$prefix/$f" || return 2
    done
    prefix_relocated "$name" || return 2
  fi
  prefix_dep_stamp "$name" "$recipe" || return 2
}

# Packs each of NAMES as DIR/<name>-<version>_<hash>.tar.xz (prefix_archive_name): its files
# under prefix/ and its stamps, for prefix_dep_import elsewhere. One already there is kept.
prefix_export() {
  local dir="$1" name out list
  shift
  mkdir -p "$dir"
  for name; do
    # A dependency taken from a prefix from before the lists gets its stamps now.
    [ -f "$work/stamps/$name.files" ] || prefix_dep_files "$work" "$name" > "$work/stamps/$name.files"
    [ -f "$work/stamps/$name.id" ] || prefix_dep_want "$name" > "$work/stamps/$name.id"
    out="$dir/$(prefix_archive_name "$name" "$(cat "$work/stamps/$name.done")")"
    if [ -f "$out" ]; then
      echo "    $out: already there"
      continue
    fi
    list="$(mktemp)"
    sed 's|^|prefix/|' "$work/stamps/$name.files" > "$list"
    printf 'stamps/%s.%s\n' "$name" "done" "$name" id "$name" files >> "$list"
    tar -cJf "$out.tmp" -C "$work" --no-recursion -T "$list"
    rm -f "$list"
    mv "$out.tmp" "$out"
    echo "    $out ($(du -h "$out" | cut -f1))"
  done
}
