#!/usr/bin/env bash
# Checks a built Debian package: what it installs, its desktop entry and
# AppStream metadata, its computed dependencies, and lintian's verdict.
#   tests/package/check.sh path/to/orvaneos_<version>_amd64.deb
set -euo pipefail
DEB=$(realpath "$1")
APP_ID=com.orvaneos.desktop
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
dpkg-deb -x "$DEB" "$WORK/root"
fail() { echo "package check: $*" >&2; exit 1; }

for f in usr/bin/orvaneos usr/libexec/orvaneos/orvaneos-install-update \
         usr/share/polkit-1/actions/$APP_ID.policy \
         usr/share/applications/$APP_ID.desktop \
         usr/share/metainfo/$APP_ID.metainfo.xml \
         usr/share/icons/hicolor/{32x32,64x64,128x128,256x256}/apps/$APP_ID.png \
         usr/share/man/man1/orvaneos.1.gz \
         usr/share/doc/orvaneos/copyright usr/share/doc/orvaneos/changelog.gz; do
  [ -e "$WORK/root/$f" ] || fail "missing /$f"
done
[ -x "$WORK/root/usr/bin/orvaneos" ] || fail "/usr/bin/orvaneos is not executable"
# pkexec runs the update helper only under the package's polkit action.
helper=/usr/libexec/orvaneos/orvaneos-install-update
[ -x "$WORK/root$helper" ] || fail "$helper is not executable"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" \
  "$WORK/root/usr/share/polkit-1/actions/$APP_ID.policy" || fail "the polkit action does not name $helper"
if command -v xmllint >/dev/null; then xmllint --noout "$WORK/root/usr/share/polkit-1/actions/$APP_ID.policy"; fi
# A release build carries no test hooks.
if grep -q ORVANE_AUTOMATION_SOCKET "$WORK/root/usr/bin/orvaneos"; then fail "the executable carries the test hooks"; fi

# Debian 12's validator (desktop-file-utils 0.26) predates SingleMainWindow,
# a key of version 1.5 of the desktop entry format: the entry is validated
# without it, and the key is checked on its own.
entry=$WORK/root/usr/share/applications/$APP_ID.desktop
grep -qx "SingleMainWindow=true" "$entry" || fail "the desktop entry lacks SingleMainWindow=true"
grep -vx "SingleMainWindow=true" "$entry" > "$WORK/$APP_ID.desktop"
desktop-file-validate "$WORK/$APP_ID.desktop"
grep -qx "StartupWMClass=$APP_ID" "$entry" || fail "StartupWMClass is not $APP_ID"
appstreamcli validate --no-net --pedantic "$WORK/root/usr/share/metainfo/$APP_ID.metainfo.xml"

depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libsodium23; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib (computed from the executable's libraries)"
done

# lintian: errors fail the check; warnings are listed.
out=$(lintian --tag-display-limit 0 --display-info "$DEB" 2>&1 || true)
echo "$out"
if grep -q '^E: ' <<<"$out"; then fail "lintian reports errors"; fi
echo "package check: $(basename "$DEB") passed"
