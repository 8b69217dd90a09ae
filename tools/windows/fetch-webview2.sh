#!/usr/bin/env bash
# Fetches the WebView2 SDK of the Windows build: the NuGet package
# Microsoft.Web.WebView2 at the one version that
# packaging/windows/webview2/webview2.proj names, restored by the .NET SDK's
# `dotnet restore` into a cache folder outside the source tree, named after
# that version:
#   ${ORVANE_WINDOWS_LIBS_CACHE:-~/.cache/orvaneos-windows-libs}/webview2-<version>/
# The .nupkg's SHA-512 must be the one in
# packaging/windows/webview2/microsoft.web.webview2.sha512: a package that
# differs is refused and nothing of it is kept or used. A run that finds the
# folder checks the hash again and downloads nothing (no dotnet, no network).
#
# Usage: tools/windows/fetch-webview2.sh
# Progress goes to standard error; the last line on standard output is the
# package folder (build/native/include, build/native/x64/WebView2Loader.dll),
# for the Windows build's ORVANE_WEBVIEW2_DIR.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
PROJECT=$ROOT/packaging/windows/webview2/webview2.proj
HASH_FILE=$ROOT/packaging/windows/webview2/microsoft.web.webview2.sha512
PACKAGE=microsoft.web.webview2
CACHE_ROOT=${ORVANE_WINDOWS_LIBS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvaneos-windows-libs}
# A restore that has not finished by then will not: no answer from the registry.
RESTORE_SECONDS=${ORVANE_WEBVIEW2_RESTORE_SECONDS:-600}

say() { echo "fetch-webview2: $*" >&2; }
die() {
  say "error: $*"
  exit 1
}

# The version: the one exact version ("[x.y.z.w]") of the project's PackageDownload.
VERSION=$(sed -n 's/.*<PackageDownload Include="Microsoft\.Web\.WebView2" Version="\[\([0-9][0-9.]*\)\]".*/\1/p' "$PROJECT")
[[ "$VERSION" =~ ^[0-9]+(\.[0-9]+){2,3}$ ]] ||
  die "$PROJECT names no exact version of Microsoft.Web.WebView2 (Version=\"[x.y.z.w]\")"
NUPKG_NAME=$PACKAGE.$VERSION.nupkg

# The expected hash: the line of the hash file that names this version's .nupkg.
EXPECTED=$(awk -v name="$NUPKG_NAME" '$2 == name { print $1 }' "$HASH_FILE" 2>/dev/null || true)
[[ "$EXPECTED" =~ ^[0-9a-f]{128}$ ]] ||
  die "$HASH_FILE holds no SHA-512 (128 hex digits) for $NUPKG_NAME"

DEST=$CACHE_ROOT/webview2-$VERSION
PKG_DIR=$DEST/$PACKAGE/$VERSION

# Checks a package folder: the .nupkg has the expected hash, and the files the
# build takes are there. Says what is wrong and fails otherwise.
check_package() {
  local dir=$1 actual file
  [ -f "$dir/$NUPKG_NAME" ] || {
    say "no $NUPKG_NAME in $dir"
    return 1
  }
  actual=$(sha512sum "$dir/$NUPKG_NAME" | cut -d' ' -f1)
  if [ "$actual" != "$EXPECTED" ]; then
    say "the SHA-512 of $dir/$NUPKG_NAME is"
    say "  $actual"
    say "not the one in $HASH_FILE:"
    say "  $EXPECTED"
    return 1
  fi
  for file in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll; do
    [ -f "$dir/$file" ] || {
      say "the package has no $file"
      return 1
    }
  done
}

mkdir -p "$CACHE_ROOT"
# One fetch at a time per cache; a second run waits, then finds the folder.
exec 9>"$CACHE_ROOT/.webview2.lock"
flock 9

if [ -d "$DEST" ]; then
  check_package "$PKG_DIR" ||
    die "the cached WebView2 SDK is not the package this tree pins: nothing of it is used (remove $DEST to fetch it again)"
  say "cached: $PKG_DIR"
  echo "$PKG_DIR"
  exit 0
fi

command -v dotnet >/dev/null || die "dotnet (the .NET SDK) not found: the WebView2 SDK comes from NuGet through it"

WORK=$(mktemp -d "$CACHE_ROOT/webview2-work.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
# The project is restored from a copy: the restore writes its obj/ folder
# beside the project, and nothing of it belongs in the source tree.
cp "$PROJECT" "$WORK/webview2.proj"
say "restoring Microsoft.Web.WebView2 $VERSION with dotnet $(dotnet --version 2>/dev/null || echo '?')"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
if ! timeout "$RESTORE_SECONDS" dotnet restore "$WORK/webview2.proj" --packages "$WORK/packages" \
  --verbosity normal >"$WORK/restore.log" 2>&1; then
  tail -n 30 "$WORK/restore.log" >&2
  die "dotnet restore of Microsoft.Web.WebView2 $VERSION failed (no NuGet source reachable, or the version is not served)"
fi

# The restore brings this one package and nothing else.
others=$(find "$WORK/packages" -mindepth 1 -maxdepth 1 ! -name "$PACKAGE" -printf '%f ')
[ -z "$others" ] || die "the restore brought more than the SDK: $others"
check_package "$WORK/packages/$PACKAGE/$VERSION" ||
  die "the downloaded Microsoft.Web.WebView2 $VERSION is not the package this tree pins: nothing of it is kept"

# Into place in one rename: a folder in the cache is always a checked one.
mv "$WORK/packages" "$DEST"
say "fetched: $PKG_DIR"
echo "$PKG_DIR"
