#!/usr/bin/env bash
# Screenshots of the real program under a virtual X server, with a sample library in a
# temporary data folder (the user's own history and settings are never touched).
#   scripts/screenshots.sh OUTPUT_FOLDER
# Writes window-1280x790.png, window-1280x720.png and window-1600x1000.png, each with a track
# selected, and window-1280x790-menu.png with that track previewing and its context menu open.
# Needs xvfb, xdotool and imagemagick (installed by scripts/install-deps.sh --screenshots).
# SCREENSHOT_DISPLAY names the X display number to use (default: a random one from 90).
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 OUTPUT_FOLDER" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh" --screenshots
if [ ! -x "$build/src/app/sorvana" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target sorvana >/dev/null

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
/usr/bin/python3 "$root/scripts/sample_history.py" "$work/music" "$XDG_DATA_HOME/Cadenzo Lite/history.json"

# Waits until a command succeeds (at most about 20 s).
wait_for() { for _ in $(seq 1 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }

shoot() {
  local width=$1 height=$2 menu=${3:-} name="window-${1}x${2}${3:+-$3}.png"
  local display=":${SCREENSHOT_DISPLAY:-$((90 + RANDOM % 100))}"
  Xvfb "$display" -screen 0 "${width}x${height}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  wait_for xdotool getmouselocation
  # A fresh settings store each time: every size starts from the program's defaults.
  rm -rf "$XDG_CONFIG_HOME"
  QT_QPA_PLATFORM=xcb "$build/src/app/sorvana" >/dev/null 2>&1 &
  app_pid=$!
  wait_for xdotool search --name "SORVANA v"
  local window
  window="$(xdotool search --name "SORVANA v" | head -1)"
  xdotool windowmove "$window" 0 0 windowsize "$window" "$width" "$height"
  sleep 1
  # A track row near the bottom of the table, then the pointer parked on a plain margin.
  xdotool mousemove 520 $((height - 150)) click 1
  if [ -n "$menu" ]; then
    # The same track previewed (double click), then its context menu.
    xdotool click --repeat 2 --delay 80 1
    sleep 2
    xdotool click 3
  else
    xdotool mousemove $((width - 8)) $((height / 2))
  fi
  sleep 1
  import -window root "$out/$name"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  echo "$out/$name"
}

shoot 1280 790
shoot 1280 720
shoot 1600 1000
shoot 1280 790 menu

# The editing dialogs (single-track editor, batch tags, batch cover, batch rename), built by the
# GUI test program on a real tagged file with the application's style, on the same X server kind.
shoot_dialogs() {
  cmake --build "$build" --target gui_tests >/dev/null
  local display=":${SCREENSHOT_DISPLAY:-$((90 + RANDOM % 100))}"
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
  wait_for xdotool getmouselocation
  SORVANA_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=xcb "$build/tests/gui_tests" \
    --gtest_filter='DialogScreenshots.*' >/dev/null
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  for name in dialog-track-metadata dialog-batch-tags dialog-batch-cover dialog-batch-rename; do
    echo "$out/$name.png"
  done
}

shoot_dialogs
