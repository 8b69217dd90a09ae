#!/usr/bin/env bash
# tools/windows/fetch-webview2.sh, run from a copy of its part of the tree
# with a cache of the test's own: what it refuses before any download, a
# package whose SHA-512 is not the pinned one (refused, nothing kept), the
# real fetch, a second run that needs neither dotnet nor the network, and a
# cached package that was changed afterwards (refused). The tree copy must
# hold nothing more afterwards. Without dotnet only the first cases run, and
# the test says it was skipped (77).
#   tests/unit/windows/fetch_webview2_test.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

TREE=$WORK/tree
SDK_DIR=packaging/windows/webview2
mkdir -p "$TREE/tools/windows" "$TREE/$SDK_DIR"
cp "$ROOT/tools/windows/fetch-webview2.sh" "$TREE/tools/windows/"
cp "$ROOT/$SDK_DIR/webview2.proj" "$ROOT/$SDK_DIR/microsoft.web.webview2.sha512" "$TREE/$SDK_DIR/"
PROJ=$TREE/$SDK_DIR/webview2.proj
HASHES=$TREE/$SDK_DIR/microsoft.web.webview2.sha512
cp "$PROJ" "$WORK/proj.orig"
cp "$HASHES" "$WORK/hashes.orig"
VERSION=$(sed -n 's/.*Version="\[\([0-9.]*\)\]".*/\1/p' "$PROJ")
export ORVANE_WINDOWS_LIBS_CACHE=$WORK/cache

# A PATH with what the script needs and no dotnet.
NO_DOTNET=$WORK/bin
mkdir -p "$NO_DOTNET"
for tool in bash env dirname sed awk mkdir flock sha512sum cut mktemp cp mv rm find tail timeout cat; do
  ln -s "$(command -v "$tool")" "$NO_DOTNET/$tool"
done

# run [PATH]: the script; its output in $WORK/out, its messages in $WORK/err.
run() {
  local path=${1:-$PATH}
  env PATH="$path" "$TREE/tools/windows/fetch-webview2.sh" >"$WORK/out" 2>"$WORK/err"
}
cached_folders() { find "$ORVANE_WINDOWS_LIBS_CACHE" -mindepth 1 -maxdepth 1 -name 'webview2-*' -printf '%f ' 2>/dev/null; }

# refuses "<message part>" "<what>" [PATH]: fails, says why, prints no folder, keeps nothing.
refuses() {
  local expected=$1 what=$2
  if run "${3:-$PATH}"; then
    fail "$what: accepted (printed $(cat "$WORK/out"))"
  elif ! grep -qF -- "$expected" "$WORK/err"; then
    fail "$what: said '$(cat "$WORK/err")', not '$expected'"
  elif [ -s "$WORK/out" ]; then
    fail "$what: printed '$(cat "$WORK/out")'"
  elif [ -n "$(cached_folders)" ]; then
    fail "$what: left $(cached_folders) in the cache"
  fi
}

# Before any download: a project or hash file that pins nothing, no dotnet.
sed -i 's/Version="\[\([0-9.]*\)\]"/Version="\1"/' "$PROJ"
refuses "names no exact version" "a version range instead of one version"
cp "$WORK/proj.orig" "$PROJ"
sed -i 's/Version="\[[0-9.]*\]"/Version="[1.0.2903.40;$(id)]"/' "$PROJ"
refuses "names no exact version" "a version with other text"
cp "$WORK/proj.orig" "$PROJ"
sed -i "s/microsoft.web.webview2.$VERSION.nupkg/microsoft.web.webview2.0.9.nupkg/" "$HASHES"
refuses "holds no SHA-512" "no hash for the pinned version"
cp "$WORK/hashes.orig" "$HASHES"
sed -i 's/^[0-9a-f]\{8\}/zzzzzzzz/' "$HASHES"
refuses "holds no SHA-512" "a hash that is no hex"
cp "$WORK/hashes.orig" "$HASHES"
refuses "dotnet (the .NET SDK) not found" "no dotnet and nothing cached" "$NO_DOTNET"

if ! command -v dotnet >/dev/null; then
  [ "$failures" -eq 0 ] || exit 1
  echo "SKIPPED: no dotnet here: the fetch itself was not tried"
  exit 77
fi

# A package that is not the pinned one: the download is refused whole.
last=$(cut -c128 "$HASHES")
if [ "$last" = 0 ]; then other=1; else other=0; fi
sed -i "s/^\(.\{127\}\)./\1$other/" "$HASHES"
refuses "not the package this tree pins" "a package whose SHA-512 differs"
grep -qF "SHA-512" "$WORK/err" || fail "the refusal does not name the SHA-512: $(cat "$WORK/err")"
cp "$WORK/hashes.orig" "$HASHES"

# The fetch: the folder on the only line of standard output, with what the build takes.
if ! run; then
  fail "the fetch failed: $(cat "$WORK/err")"
else
  folder=$(cat "$WORK/out")
  [ "$folder" = "$ORVANE_WINDOWS_LIBS_CACHE/webview2-$VERSION/microsoft.web.webview2/$VERSION" ] ||
    fail "the fetch printed '$folder'"
  for file in build/native/include/WebView2.h build/native/x64/WebView2Loader.dll \
    "microsoft.web.webview2.$VERSION.nupkg"; do
    [ -f "$folder/$file" ] || fail "the fetched package has no $file"
  done
  others=$(find "$ORVANE_WINDOWS_LIBS_CACHE/webview2-$VERSION" -mindepth 1 -maxdepth 1 ! -name microsoft.web.webview2)
  [ -z "$others" ] || fail "the cache holds more than the package: $others"

  # Again, with no dotnet to reach the network through: the cached folder.
  if ! run "$NO_DOTNET"; then
    fail "the second run (no dotnet) failed: $(cat "$WORK/err")"
  elif [ "$(cat "$WORK/out")" != "$folder" ]; then
    fail "the second run printed '$(cat "$WORK/out")'"
  fi

  # A cached package changed since: refused, and not fetched anew over it.
  printf 'x' >>"$folder/microsoft.web.webview2.$VERSION.nupkg"
  if run; then
    fail "a changed cached package was used"
  else
    grep -qF "remove $ORVANE_WINDOWS_LIBS_CACHE/webview2-$VERSION" "$WORK/err" ||
      fail "a changed cached package: said '$(cat "$WORK/err")'"
    [ ! -s "$WORK/out" ] || fail "a changed cached package: printed '$(cat "$WORK/out")'"
  fi
fi

# The tree holds what it held: no restore output, no header.
extra=$(find "$TREE" -type f ! -name fetch-webview2.sh ! -name webview2.proj ! -name microsoft.web.webview2.sha512)
[ -z "$extra" ] || fail "the runs wrote into the tree: $extra"

if [ "$failures" -ne 0 ]; then
  echo "fetch-webview2 test: $failures failures"
  exit 1
fi
echo "fetch-webview2 test: passed"
