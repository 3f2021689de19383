#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need, and only
# when one of them is missing (a quiet, fast no-op otherwise). Run as root on Debian 12.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config openssl ca-certificates make python3
  qt6-base-dev qt6-multimedia-dev
  libtag1-dev libsndfile1-dev libsoxr-dev libfftw3-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libzip-dev libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  python3-mutagen python3-cryptography locales libimage-exiftool-perl
  fluidsynth timgm6mb-soundfont fluid-soundfont-gm
  xvfb xauth pulseaudio pulseaudio-utils strace dbus-daemon
  desktop-file-utils appstream dpkg-dev help2man
  fonts-inter fonts-noto-color-emoji fonts-dejavu-core fonts-symbola fonts-droid-fallback
)
for option in "$@"; do
  case "$option" in
    # make fuzz builds the fuzz targets with clang and links libFuzzer's driver.
    --fuzz) PACKAGES+=(clang-14 libclang-rt-14-dev) ;;
    # scripts/screenshots.sh also drives and captures the virtual screen.
    --screenshots) PACKAGES+=(xdotool imagemagick) ;;
    # scripts/check-package.sh checks the .deb as Debian's own packages are checked.
    --package) PACKAGES+=(lintian) ;;
    # make speed compares the analysis with a reference pipeline built on the Queen Mary DSP
    # library (bench/peer); nothing of the product links it.
    --speed) PACKAGES+=(libqm-dsp-dev) ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
