#!/usr/bin/env bash
# Makes the Windows installer of a build (packaging/windows/installer.nsi)
# with NSIS's makensis:
#
#   tools/windows/make-installer.sh [--webview2-loader DLL] [--app-id ID] [--codesign-cert P12 --codesign-password-file FILE [--timestamp-url URL]] PROGRAM VERSION OUT_DIR
#
# PROGRAM is the .exe to install (installed as orvaneos.exe), VERSION its
# version (1.2.3, or with a pre-release or build suffix: 1.2.3-rc.1), OUT_DIR
# the folder that gets orvaneos-VERSION-windows-x86_64-setup.exe, whose path it
# prints. --webview2-loader installs that WebView2Loader.dll beside the program;
# --app-id names the application id (default com.orvaneos.desktop).
# --codesign-cert (a PKCS#12 file) and --codesign-password-file (the file
# holding its password) Authenticode-sign the program before it is packed,
# the uninstaller as makensis writes it (so the installed one is signed) and
# the installer itself, each through tools/windows/codesign.sh, time-stamped
# by --timestamp-url when given. Without them nothing is signed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

fail() {
  echo "make-installer: $*" >&2
  exit 1
}
usage() {
  echo "usage: $(sed -n '5p' "$0" | sed 's/^# *//')" >&2
  exit 2
}

loader=
app_id=com.orvaneos.desktop
cert= password_file= timestamp_url=
while [ $# -gt 0 ]; do
  case "$1" in
    --codesign-cert | --codesign-password-file | --timestamp-url)
      [ $# -ge 2 ] || usage
      case "$1" in
        --codesign-cert) cert=$2 ;;
        --codesign-password-file) password_file=$2 ;;
        --timestamp-url) timestamp_url=$2 ;;
      esac
      shift 2
      ;;
    --webview2-loader)
      [ $# -ge 2 ] || usage
      loader=$2
      shift 2
      ;;
    --app-id)
      [ $# -ge 2 ] || usage
      app_id=$2
      shift 2
      ;;
    --*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 3 ] || usage
program=$1 version=$2 out_dir=$3

command -v makensis >/dev/null || fail "makensis is not installed (Debian's nsis package; ./dev.sh setup installs it)"
command -v convert >/dev/null || fail "ImageMagick's convert is not installed (./dev.sh setup installs it)"
[ -f "$program" ] || fail "no program at $program"
[ -z "$loader" ] || [ -f "$loader" ] || fail "no WebView2 loader at $loader"
if [ -n "$cert" ] || [ -n "$password_file" ]; then
  [ -n "$cert" ] && [ -n "$password_file" ] || fail "--codesign-cert and --codesign-password-file go together"
  [ -f "$cert" ] && [ -r "$cert" ] || fail "no readable certificate file $cert"
  [ -f "$password_file" ] && [ -r "$password_file" ] || fail "no readable password file $password_file"
  command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (./dev.sh setup installs it)"
elif [ -n "$timestamp_url" ]; then
  fail "--timestamp-url needs --codesign-cert"
fi
[[ "$app_id" =~ ^[A-Za-z0-9][A-Za-z0-9.-]*$ ]] || fail "the application id must be letters, digits, dots and hyphens: $app_id"
# The version resource holds four numbers of 16 bits: the release's three and 0.
[[ "$version" =~ ^(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})\.(0|[1-9][0-9]{0,4})([-+][0-9A-Za-z.+-]+)?$ ]] ||
  fail "the version must be MAJOR.MINOR.PATCH, perhaps with a -pre-release or +build suffix: $version"
for part in "${BASH_REMATCH[@]:1:3}"; do
  [ "$part" -le 65535 ] || fail "each number of the version must be at most 65535: $version"
done
vi_version="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.${BASH_REMATCH[3]}.0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The welcome and finish pages' picture: the icon on the pages' cream.
convert -size 164x314 xc:'#fef9f1' \( "$root/icons/icon-128.png" -resize 96x96 \) -gravity north -geometry +0+64 \
  -composite -type TrueColor -strip BMP3:"$work/wizard.bmp"

mkdir -p "$out_dir"
out="$(cd "$out_dir" && pwd)/orvaneos-$version-windows-x86_64-setup.exe"
program_file=$(realpath "$program")
sign=()
if [ -n "$cert" ]; then
  sign=("$root/tools/windows/codesign.sh")
  [ -z "$timestamp_url" ] || sign+=(--timestamp-url "$timestamp_url")
  cert=$(realpath "$cert") password_file=$(realpath "$password_file")
  # The installer packs the signed copy; the build's own program stays as
  # the linker wrote it.
  cp "$program_file" "$work/orvaneos.exe"
  program_file=$work/orvaneos.exe
  "${sign[@]}" --description "OrvaneOS" "$cert" "$password_file" "$program_file"
  # makensis runs this on the uninstaller it has made before packing it
  # (!uninstfinalize, with the file's path for %1): the one command it
  # runs, in a folder of ours, so no path of the caller's needs NSIS quoting.
  [[ "$work" =~ ^[A-Za-z0-9/._-]+$ ]] || fail "the temporary folder's path has characters NSIS cannot quote: $work"
  {
    echo '#!/bin/sh'
    printf 'exec'
    printf ' %q' "${sign[@]}" --description "OrvaneOS Uninstall" "$cert" "$password_file"
    printf ' "$1"\n'
  } >"$work/sign-uninstaller"
  chmod 0700 "$work/sign-uninstaller"
fi
defines=(
  "-DPROGRAM_FILE=$program_file"
  "-DVERSION=$version"
  "-DVI_VERSION=$vi_version"
  "-DOUT_FILE=$out"
  "-DICON=$root/icons/icon.ico"
  "-DWIZARD_BITMAP=$work/wizard.bmp"
  "-DAPP_ID=$app_id"
)
[ -z "$loader" ] || defines+=("-DWEBVIEW2_LOADER=$(realpath "$loader")")
[ -z "$cert" ] || defines+=("-DSIGN_UNINSTALLER=$work/sign-uninstaller")

# -WX: a warning (an unused define, a page callback that never runs) is an
# error; -V2: warnings and errors only.
rm -f "$out"
if ! makensis -V2 -WX -INPUTCHARSET UTF8 "${defines[@]}" "$root/packaging/windows/installer.nsi" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  fail "makensis failed"
fi
[ -s "$out" ] || fail "makensis wrote no $out"
# The installer last: Windows checks its signature before it runs it.
[ -z "$cert" ] || "${sign[@]}" --description "OrvaneOS $version Setup" "$cert" "$password_file" "$out" ||
  { rm -f "$out"; fail "the installer could not be signed"; }
echo "$out"
