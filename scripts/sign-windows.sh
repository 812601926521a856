#!/usr/bin/env bash
# Signs Windows executables (Authenticode) with the publisher's code-signing certificate,
# through osslsigncode (Debian's package; installed with apt-get when missing).
# Usage: scripts/sign-windows.sh --pfx FILE --password-file FILE [--timestamp URL]
#                                [--out-dir DIR] EXE...
#   --pfx            the certificate and its private key (PKCS#12, .pfx or .p12);
#   --password-file  a file holding the .pfx's password (its first line); the password is
#                    handed to osslsigncode through that file, never on a command line;
#   --timestamp      an RFC 3161 timestamp server, so the signature stays valid after the
#                    certificate expires (recommended for anything shipped);
#   --out-dir        writes the signed copies there under the same names; without it each
#                    EXE is signed in place (replaced only once its signed copy is whole).
# A file that is already signed gets the new signature instead of its old one.
# Brand an executable before signing it: any change afterwards breaks the signature.
set -euo pipefail

usage() {
  sed -n '4,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

pfx=""
password_file=""
timestamp=""
out_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --pfx) pfx="${2:?--pfx needs a file}"; shift ;;
    --password-file) password_file="${2:?--password-file needs a file}"; shift ;;
    --timestamp) timestamp="${2:?--timestamp needs a URL}"; shift ;;
    --out-dir) out_dir="${2:?--out-dir needs a folder}"; shift ;;
    -h | --help) usage ;;
    --) shift; break ;;
    -*) echo "sign-windows.sh: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
if [ -z "$pfx" ] || [ -z "$password_file" ] || [ $# -eq 0 ]; then usage; fi
[ -f "$pfx" ] || { echo "sign-windows.sh: no such certificate file: $pfx" >&2; exit 2; }
if [ ! -f "$password_file" ] || [ ! -r "$password_file" ]; then
  echo "sign-windows.sh: cannot read the password file $password_file" >&2
  exit 2
fi
for exe in "$@"; do
  [ -f "$exe" ] || { echo "sign-windows.sh: no such file: $exe" >&2; exit 2; }
done
if [ -n "$out_dir" ]; then mkdir -p "$out_dir"; fi

if ! command -v osslsigncode > /dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "sign-windows.sh: osslsigncode is missing (apt-get install osslsigncode, as root)" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq osslsigncode
fi

# osslsigncode reads the password from a file of its own: a copy holding the first line
# only, without its line end, readable by this user alone and removed on the way out.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
(
  umask 077
  IFS= read -r password < "$password_file" || true
  printf '%s' "$password" > "$work/pass"
)

status=0
for exe in "$@"; do
  name="$(basename "$exe")"
  if [ -n "$out_dir" ]; then dest="$out_dir/$name"; else dest="$exe"; fi
  # Signed next to where it goes, then moved: an interrupted run leaves the old file whole.
  tmp="$(mktemp "$(dirname "$dest")/.$name.signing.XXXXXX")"
  rm -f "$tmp"
  args=(sign -pkcs12 "$pfx" -readpass "$work/pass" -h sha256)
  if [ -n "$timestamp" ]; then args+=(-ts "$timestamp"); fi
  # osslsigncode's own messages name the files and what failed, never the password.
  if osslsigncode "${args[@]}" -in "$exe" -out "$tmp" > "$work/log" 2>&1; then
    chmod --reference="$exe" "$tmp"
    mv -f "$tmp" "$dest"
    echo "signed: $dest"
  else
    rm -f "$tmp"
    echo "sign-windows.sh: signing $exe failed:" >&2
    sed 's/^/    /' "$work/log" >&2
    status=1
  fi
done
exit $status
