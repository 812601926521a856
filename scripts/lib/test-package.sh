#!/usr/bin/env bash
# Checks scripts/package.sh on the test builds (build/ and build-windows/ must be built):
# packs them branded for a loopback server, then checks what a player would get. The zip
# holds both .exe files, branded, and the readme; the .deb holds the programs, the desktop
# entry and every icon, names the libraries it needs, would install on this system
# (apt-get --simulate), and its vorn, unpacked, asks the branded server with no option.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d)"
server=""
trap '[ -z "$server" ] || kill "$server" 2> /dev/null || true; rm -rf "$work"' EXIT
fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
url="http://127.0.0.1:$port"
rm -rf "$root/dist"
VORN_PACKAGE_REUSE_BUILD=1 bash "$root/scripts/package.sh" --server "$url" --title "打包 check"

version="$(sed -n 's/^project(DownloadVorn VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
zip="$root/dist/DownloadVorn-$version-windows-x64.zip"
deb="$root/dist/downloadvorn_${version}_amd64.deb"
[ -f "$zip" ] || fail "no $zip"
[ -f "$deb" ] || fail "no $deb"

python3 - "$zip" "server=$url" << 'PY' || fail "the zip"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = sorted(z.namelist())
want = ["DownloadVorn/DownloadVorn.exe", "DownloadVorn/README.txt", "DownloadVorn/vorn.exe"]
assert names == want, names
for exe in want[0], want[2]:
    data = z.read(exe)
    assert data[:2] == b"MZ", exe
    assert sys.argv[2].encode() in data, f"{exe} is not branded"
readme = z.read(want[1]).decode("utf-8")
assert "DownloadVorn.exe" in readme and "下载" in readme, "the readme"
print(f"    zip: {names}")
PY

contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/DownloadVorn ./usr/bin/vorn ./usr/share/applications/downloadvorn.desktop \
  ./usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,256x256}/apps/downloadvorn.png; do
  grep -qF " $f" <<< "$contents" || fail "$f is not in the package"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libqt6widgets6 libcurl4 libsodium23 xdg-utils; do
  grep -q "$lib" <<< "$depends" || fail "the package does not depend on $lib: $depends"
done
apt-get install --simulate "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt would not install it"; }
echo "    deb: $(grep -c . <<< "$contents") entries; depends on $depends"

dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/site/activity/ahtml"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null "$url/" && break; sleep 0.1; done
rc=0
(cd "$work" && env -u VORN_SERVER_BASE_URL "$work/root/usr/bin/vorn" get --dir "$work/dl" > /dev/null 2>&1) || rc=$?
[ "$rc" -eq 3 ] || fail "the packaged vorn exited $rc without a list (3 expected)"
grep -q "GET /activity/ahtml/downloadIni.html" "$work/server.log" || fail "the packaged vorn did not ask $url"
echo "    the packaged vorn asked its branded server for the list"
rm -rf "$root/dist"
