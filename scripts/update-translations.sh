#!/usr/bin/env bash
# Brings the translation sources (translations/*.ts) up to date with the words marked
# tr() in the sources, with Qt's lupdate: new words appear unfinished, words gone are
# dropped. Translate the new ones (Qt Linguist, or by hand), then build: lrelease
# compiles the .ts files into the program.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
lupdate=/usr/lib/qt6/bin/lupdate
cd "$root"
"$lupdate" -no-obsolete -locations none core -ts translations/core_zh_CN.ts translations/core_en.ts
"$lupdate" -no-obsolete -locations none cli -ts translations/cli_zh_CN.ts translations/cli_en.ts
