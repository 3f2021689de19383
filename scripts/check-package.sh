#!/usr/bin/env bash
# Builds the .deb (`make package`) and checks it the way Debian and a user's machine meet it:
# lintian (any error fails the check; warnings are shown), then the package unpacked into a
# clean prefix: the self-check and --help/--version run from the installed location without a
# display, the manual pages render without warnings, the shell completion works from where it
# is installed, the desktop entry and AppStream data validate, and every declared dependency is
# a package Debian knows.
#   scripts/check-package.sh          (as root on Debian 12; installs lintian when missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh --package
make package >/dev/null
deb="$(ls -t build-package/sorvana_*.deb | head -1)"
prefix="$(mktemp -d)"
runtime="$(mktemp -d)"
trap 'rm -rf "$prefix" "$runtime"' EXIT
chmod 700 "$runtime"
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

echo "== lintian $deb"
# lintian warns when run as root; that is all it says about it.
if ! lintian --fail-on error --tag-display-limit 0 "$deb" 2> >(grep -v "root privileges" >&2); then
  fail "lintian reports errors"
fi

echo "== dependencies"
dpkg-deb -f "$deb" Depends
IFS=',' read -r -a depends <<<"$(dpkg-deb -f "$deb" Depends)"
for dep in "${depends[@]}"; do
  name="$(echo "$dep" | sed 's/(.*)//; s/|.*//' | xargs)"
  apt-cache show "$name" >/dev/null 2>&1 || fail "dependency $name is not a known package"
done

dpkg-deb -x "$deb" "$prefix"
bin="$prefix/usr/bin"
echo "== programs from $bin, with no display"
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime")
"${no_display[@]}" SORVANA_SMOKE_TEST=1 "$bin/sorvana" || fail "self-check"
"${no_display[@]}" "$bin/sorvana" --version | grep -qx "sorvana $(dpkg-deb -f "$deb" Version)" || fail "sorvana --version"
"${no_display[@]}" "$bin/sorvana" --help | grep -q "^Usage: sorvana" || fail "sorvana --help"
status=0
"${no_display[@]}" "$bin/sorvana" --no-such-option 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "sorvana with an unknown option ended with $status, not 2"
"$bin/sorvana-cli" --version | grep -qx "sorvana-cli $(dpkg-deb -f "$deb" Version)" || fail "sorvana-cli --version"

echo "== manual pages"
for page in sorvana sorvana-cli; do
  file="$prefix/usr/share/man/man1/$page.1.gz"
  if [ ! -f "$file" ]; then
    fail "$page.1.gz is not installed"
    continue
  fi
  warnings="$(MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null || true)"
  [ -z "$warnings" ] || fail "$page(1): $warnings"
  MANWIDTH=80 man -E UTF-8 -l "$file" 2>/dev/null | grep -q "^NAME" || fail "$page(1) has no NAME section"
done
for command in $("$bin/sorvana-cli" --help | sed -n 's/^  \([a-z]\+\)  .*/\1/p'); do
  zcat "$prefix/usr/share/man/man1/sorvana-cli.1.gz" | grep -q "^\.SS $command$" || fail "sorvana-cli(1) lacks $command"
done

echo "== shell completion"
bash tests/packaging/completion_test.sh "$bin/sorvana-cli" \
  "$prefix/usr/share/bash-completion/completions/sorvana-cli" \
  "$prefix/usr/share/zsh/vendor-completions/_sorvana-cli" || fail "shell completion"

echo "== desktop entry, AppStream data, icons"
desktop-file-validate "$prefix/usr/share/applications/com.veltrinlab.sorvana.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$prefix/usr/share/metainfo/com.veltrinlab.sorvana.metainfo.xml" || fail "AppStream data"
ls "$prefix/usr/share/icons/hicolor"

if [ "$failed" -ne 0 ]; then
  echo "package checks failed"
  exit 1
fi
echo "package checks passed"
