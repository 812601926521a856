#!/usr/bin/env bash
# Installs everything the build, the format check, the tests, the demo and the benchmarks
# need on a fresh Debian 12 machine. Idempotent: packages already present are skipped.
set -euo pipefail

packages=(
  cmake g++ make pkg-config ninja-build clang-format git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  qt6-webengine-dev qt6-webengine-dev-tools libqt6webenginecore6-bin
  libcurl4-openssl-dev libgtest-dev libgmock-dev libssl-dev libsodium-dev
  # Test and benchmark peers, and the headless display for the window.
  curl aria2 wget openssl nginx-light xvfb xauth dbus-x11 time python3
  # What a chunk index costs beside the control file of zsync, the peer of updates; which
  # files an update opens (strace).
  zsync strace
  # The --json events' schema check (JSON Schema 2020-12).
  python3-jsonschema
  # The window's black-box test drives it through the accessibility bus (AT-SPI).
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # A real Apache for the command line's interop test: the binary only, no service.
  apache2-bin
  # The network benchmark: namespaces joined over a link that wirefilter delays (the
  # kernel has no netem), peers that speak HTTP/2 over TLS (curl, nginx-light's http2).
  iproute2 vde-switch vde-wirefilter
  # Qt's lrelease (and lupdate) and their CMake package: the translations are compiled
  # at build time.
  qt6-l10n-tools qt6-tools-dev qt6-tools-dev-tools
  # A CJK font for the window's Chinese texts, and Qt's own texts in Chinese (确定, 取消).
  fonts-wqy-zenhei qt6-translations-l10n
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
