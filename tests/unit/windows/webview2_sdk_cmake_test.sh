#!/usr/bin/env bash
# cmake/WebView2Sdk.cmake in a small project of the test's own, given SDK
# folders that are not the pinned package (each must leave the SDK out and
# say why, as "Windows web-view host: NOT BUILT (...)") and the real one
# (found, with the x64 loader and the forwarding EventToken.h).
#   tests/unit/windows/webview2_sdk_cmake_test.sh SDK_FOLDER
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
SDK=$(realpath "$1")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "$WORK/project"
cat >"$WORK/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(webview2_sdk_check NONE)
include("$ROOT/cmake/WebView2Sdk.cmake")
message(STATUS "found=\${ORVANE_WEBVIEW2_FOUND} version=\${ORVANE_WEBVIEW2_VERSION} loader=\${ORVANE_WEBVIEW2_LOADER_DLL}")
if(ORVANE_WEBVIEW2_FOUND AND NOT TARGET orvane_webview2)
  message(FATAL_ERROR "no orvane_webview2 target")
endif()
CMAKE

# configure NAME FOLDER: the project configured with that SDK folder; its
# output, joined into one line, in $WORK/NAME.log.
configure() {
  local out=$WORK/build-$1
  rm -rf "$out"
  cmake -S "$WORK/project" -B "$out" -DORVANE_WEBVIEW2_DIR="$2" 2>&1 | tr '\n' ' ' | tr -s ' ' >"$WORK/$1.log"
}

# A copy of the SDK folder made of links, with one file of it replaced by a real copy.
copy_of_sdk() {
  local dir=$WORK/$1
  cp -rs "$SDK" "$dir"
  echo "$dir"
}
own_file() {
  rm "$1"
  cp "$(readlink -f "$SDK/${1#"$2"/}")" "$1"
}

# refuses NAME "<reason part>" FOLDER
refuses() {
  configure "$1" "$3"
  grep -qF "found=OFF" "$WORK/$1.log" || fail "$1: the SDK was taken"
  grep -qF "Windows web-view host: NOT BUILT ($2" "$WORK/$1.log" ||
    fail "$1: configure said: $(cat "$WORK/$1.log")"
}

refuses none "no WebView2 SDK: configure with -DORVANE_WEBVIEW2_DIR=" ""
mkdir "$WORK/empty"
refuses empty "$WORK/empty is no Microsoft.Web.WebView2 package folder" "$WORK/empty"

version=$(copy_of_sdk version)
own_file "$version/microsoft.web.webview2.nuspec" "$version"
sed -i 's|<version>[^<]*</version>|<version>1.0.3719.77</version>|' "$version/microsoft.web.webview2.nuspec"
refuses version "the WebView2 SDK in $version is version '1.0.3719.77', not" "$version"

changed=$(copy_of_sdk changed)
nupkg=$(cd "$SDK" && ls microsoft.web.webview2.*.nupkg)
own_file "$changed/$nupkg" "$changed"
printf 'x' >>"$changed/$nupkg"
refuses changed "the WebView2 SDK in $changed is not the package whose SHA-512" "$changed"
rm "$changed/$nupkg"
refuses no-nupkg "the WebView2 SDK in $changed is not the package whose SHA-512" "$changed"

header=$(copy_of_sdk header)
rm "$header/build/native/include/WebView2.h"
refuses no-header "the WebView2 SDK in $header has no build/native/include/WebView2.h" "$header"

loader=$(copy_of_sdk loader)
rm "$loader/build/native/x64/WebView2Loader.dll"
refuses no-loader "the WebView2 SDK in $loader has no build/native/x64/WebView2Loader.dll" "$loader"

# The pinned package itself.
configure real "$SDK"
grep -qF "found=ON version=$(sed -n 's|.*<version>\([^<]*\)</version>.*|\1|p' "$SDK/microsoft.web.webview2.nuspec" | head -n 1) loader=$SDK/build/native/x64/WebView2Loader.dll" "$WORK/real.log" ||
  fail "the pinned SDK: configure said: $(cat "$WORK/real.log")"
grep -qF "NOT BUILT" "$WORK/real.log" && fail "the pinned SDK: configure said NOT BUILT: $(cat "$WORK/real.log")"
[ "$(cat "$WORK/build-real/webview2-compat/EventToken.h" 2>/dev/null)" = "#include <eventtoken.h>" ] ||
  fail "no forwarding EventToken.h in the build tree"

if [ "$failures" -ne 0 ]; then
  echo "WebView2Sdk.cmake test: $failures failures"
  exit 1
fi
echo "WebView2Sdk.cmake test: passed"
