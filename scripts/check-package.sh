#!/usr/bin/env bash
# Builds the .deb (`make package`) and checks it the way a user's machine would meet it:
# unpacked into a clean prefix, the self-check run from the installed location, the installed
# desktop entry and AppStream data validated, and the declared dependencies listed.
#   scripts/check-package.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
make package >/dev/null
deb="$(ls -t build-package/sorvana_*.deb | head -1)"
prefix="$(mktemp -d)"
runtime="$(mktemp -d)"
trap 'rm -rf "$prefix" "$runtime"' EXIT
chmod 700 "$runtime"
dpkg-deb -x "$deb" "$prefix"
echo "== $deb"
dpkg-deb -f "$deb" Depends
echo "== self-check from $prefix/usr/bin"
XDG_RUNTIME_DIR="$runtime" SORVANA_SMOKE_TEST=1 "$prefix/usr/bin/sorvana"
desktop-file-validate "$prefix/usr/share/applications/com.veltrinlab.sorvana.desktop"
appstreamcli validate --no-net "$prefix/usr/share/metainfo/com.veltrinlab.sorvana.metainfo.xml"
ls "$prefix/usr/share/icons/hicolor"
echo "package checks passed"
