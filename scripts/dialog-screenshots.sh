#!/usr/bin/env bash
# Screenshots of the update flow's dialogs (update, blocking retry, about-and-update), drawn
# offscreen by the GUI test binary with sample values; nothing is downloaded or installed.
#   scripts/dialog-screenshots.sh OUTPUT_FOLDER
# Writes update-dialog.png, blocking-retry-dialog.png and security-dialog.png.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 OUTPUT_FOLDER" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
build="${BUILD_DIR:-$root/build}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target gui_tests >/dev/null
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"
XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=offscreen SORVANA_SCREENSHOT_DIR="$out" \
  "$build/tests/gui_tests" --gtest_filter=BootstrapUi.Screenshots
ls "$out"/update-dialog.png "$out"/blocking-retry-dialog.png "$out"/security-dialog.png
