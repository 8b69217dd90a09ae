#!/usr/bin/env bash
# The project's commands:
#   ./dev.sh run     install what is missing, build, start the dev operator app and the program
#   ./dev.sh test    install what is missing, check the C++ formatting, build, run every test (unit,
#                    then end-to-end), then the Windows build's unit tests under Wine, then the unit
#                    tests under AddressSanitizer and UBSan, each
#                    fuzz target for 15 seconds, the package's checks, then a signed release made with
#                    a throwaway key and read back by the updater (CTest label "release")
#   ./dev.sh fuzz [seconds]   each fuzz target for that long (default 600)
#   ./dev.sh package the release build and its Debian package (orvaneos_<version>_amd64.deb), checked,
#                    then installed with apt into a clean Debian 12 root and started there; then a test
#                    package installed there updates itself to a later one (needs root)
#   ./dev.sh release --secret-key FILE --public-key FILE ...   a signed release with the real settings:
#                    the package, the standalone executable, the Windows installer (Authenticode-signed
#                    given a certificate), their minisign signatures and the update manifest latest.json
#                    (tools/release.sh; --help lists the options)
#   ./dev.sh windows the Windows build (mingw-w64): its libraries cross-built into a cache, the WebView2 SDK
#                    fetched into it (with dotnet), the portable layers and their unit tests, run under Wine,
#                    and the installer, installed, updated and uninstalled under Wine (also a step of
#                    ./dev.sh test)
#   ./dev.sh build   build only
#   ./dev.sh format  rewrite our C++ files to the root .clang-format
#   ./dev.sh setup   install what is missing only
# The builds' settings are the configure presets of CMakePresets.json (dev,
# checked, release, windows); ORVANE_BUILD_DIR moves the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${ORVANE_BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-$(nproc)}

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev libidn2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool x11-xserver-utils imagemagick trayer openbox dbus-x11 dbus-daemon at-spi2-core ccache
  weston xdg-desktop-portal python3-gi python3-dbus
  minisign fonttools python3-fonttools python3-brotli woff2 fonts-jetbrains-mono fonts-noto-color-emoji fonts-dejavu-core
  python3 procps openssl
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils libglib2.0-bin
  clang-14 libclang-rt-14-dev clang-format-14
  dpkg-dev desktop-file-utils appstream lintian debootstrap
  # The Windows build: the cross compilers, zlib for Windows, what the libraries' own
  # builds need (autoreconf, apt-get source), Wine for its tests, NSIS for its installer,
  # osslsigncode for the release's Authenticode signatures.
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev autoconf automake libtool wine64 wine nsis
  osslsigncode
)

sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

setup() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Node.js may come from elsewhere than Debian (its npm then is no Debian package).
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing+=(nodejs npm); fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_if_needed apt-get update -qq
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ -f package-lock.json ] && { [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; }; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
}

# Repeated builds (and several build folders of one checkout) reuse objects.
# Asked after the set-up, which installs ccache.
launcher() {
  LAUNCHER=()
  if command -v ccache >/dev/null; then LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
}

# The presets' build folders lie under build/; -B puts them under $BUILD.
build() {
  launcher
  cmake -S "$ROOT" --preset dev -B "$BUILD" "${LAUNCHER[@]}" >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
}

run() {
  "$ROOT/tools/run-dev.sh" "$BUILD"
}

# Both runs happen even when the first fails, so one run shows every failure.
run_tests() {
  local rc=0
  # Unit tests (everything without a display): one try; a flaky one is a fault.
  # The release test builds a whole release: it runs last (release_tests).
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -LE 'e2e|release' "$@" || rc=$?
  # End-to-end tests start their own Xvfb displays. Under a loaded machine a
  # GUI test can miss a frame: each must pass once in two tries.
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" -L e2e --repeat until-pass:2 "$@" || rc=$?
  return "$rc"
}

# The checked build, under the build folder: the portable core, its unit tests
# and the fuzz targets, all with AddressSanitizer and UBSan (clang, for
# libFuzzer). Line tables only and -O1 keep it quick to build.
CHECKED=$BUILD/checked
checked_build() {
  launcher
  cmake -S "$ROOT" --preset checked -B "$CHECKED" "${LAUNCHER[@]}" >/dev/null
  cmake --build "$CHECKED" -j "$JOBS" "$@"
}

checked_tests() {
  # Left out: pages_logic runs Node (nothing of ours is instrumented);
  # OpenptyFailureIsReported takes every file descriptor away, and the UBSan
  # runtime needs a pipe to check an object's type, so it reports a fault that
  # is not there.
  # The checked build has unit tests only: one try each.
  ctest --test-dir "$CHECKED" --output-on-failure -j "$JOBS" -L unit \
    -E '^(pages_logic|TermSessionTest\.OpenptyFailureIsReported)$'
}

# The release build (https operator address, no test hooks) in its own folder,
# packaged by CPack and checked.
RELEASE=$BUILD/release
package() {
  launcher
  cmake -S "$ROOT" --preset release -B "$RELEASE" "${LAUNCHER[@]}" >/dev/null
  cmake --build "$RELEASE" -j "$JOBS"
  rm -f "$RELEASE"/orvaneos_*.deb
  (cd "$RELEASE" && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$RELEASE"/orvaneos_*_amd64.deb)
  "$ROOT/tests/package/check.sh" "$deb"
  # Installed with apt into a clean Debian 12 root and started there; it
  # exits 77 when it cannot make the root (no root rights, no network).
  local clean_root=passed
  "$ROOT/tests/package/clean_root.sh" "$deb" || case $? in
    77) clean_root=SKIPPED ;;
    *) return 1 ;;
  esac
  # A test package pair (test settings, same packaging) installed in a clean
  # root, updated there through the Pim page to the later one; skipped (77)
  # like the test above.
  local update_test=passed
  "$ROOT/tests/package/update_test.sh" "$BUILD/package-update" || case $? in
    77) update_test=SKIPPED ;;
    *) return 1 ;;
  esac
  echo "Package: $deb (clean-root install test: $clean_root; clean-root update test: $update_test)"
}

# The Windows build in its own folder (the windows preset): the libraries
# cross-built into a cache outside the tree (tools/windows/build-libs.sh,
# seconds once they are there), the portable layers and their unit tests,
# then the tests under Wine in the folder's own Wine prefix. Where Wine
# cannot run, the build still happens and the tests are reported skipped.
WINDOWS=$BUILD/windows
windows_tests() {
  launcher
  local libs webview2
  libs=$(JOBS=$JOBS "$ROOT/tools/windows/build-libs.sh" | tail -n 1)
  # The WebView2 SDK from NuGet (through dotnet): without it the rest is
  # built and tested, and the web-view host is not.
  if ! webview2=$("$ROOT/tools/windows/fetch-webview2.sh" | tail -n 1); then
    webview2=""
    echo "Windows web-view host: NOT BUILT (the WebView2 SDK could not be had; tools/windows/fetch-webview2.sh said why above)"
  fi
  cmake -S "$ROOT" --preset windows -B "$WINDOWS" -DORVANE_WINDOWS_LIBS="$libs" -DORVANE_WEBVIEW2_DIR="$webview2" \
    "${LAUNCHER[@]}" >/dev/null
  cmake --build "$WINDOWS" -j "$JOBS"
  # Wine's windows (the tray icon, message boxes, the single instance's
  # window) need an X display, and Wine's desktop process takes the one the
  # prefix's first program had: without one here, the run gets an Xvfb of
  # its own before the wineserver starts.
  local rc=0 xvfb=""
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    local fifo num
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
    xvfb=$!
    read -r num <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$num"
  fi
  "$ROOT/tools/windows/wine-env.sh" prepare "$WINDOWS" || rc=$?
  if [ "$rc" -eq 77 ]; then
    echo "Windows tests: SKIPPED (the build was made; see the reason above)"
    rc=0
  elif [ "$rc" -eq 0 ]; then
    # The prepared wineserver ends with the run, however the run ends.
    (
      trap '"$ROOT/tools/windows/wine-env.sh" stop "$WINDOWS"' EXIT
      ctest --test-dir "$WINDOWS" --output-on-failure -j "$JOBS"
    ) || rc=$?
  fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    unset DISPLAY
  fi
  return "$rc"
}

# A signed release made with a throwaway key pair in its own build folder,
# then read back by the updater (tests/release).
release_tests() {
  ctest --test-dir "$BUILD" --output-on-failure -L release
}

fuzz() {
  "$ROOT/tests/fuzz/run.sh" "$CHECKED" "$1"
}

cmd=${1:-}
shift || true
case "$cmd" in
  setup) setup ;;
  build) setup; build ;;
  run) setup; build; run ;;
  test) setup; "$ROOT/tools/check-format.sh"; build; run_tests "$@"; windows_tests; checked_build; checked_tests; fuzz 15; package; release_tests ;;
  windows) setup; windows_tests ;;
  format) setup; "$ROOT/tools/check-format.sh" --fix ;;
  package) setup; package ;;
  release) setup; "$ROOT/tools/release.sh" "$@" ;;
  fuzz) setup; checked_build --target orvane_fuzz; fuzz "${1:-600}" ;;
  *) echo "usage: ./dev.sh run|test|build|format|setup|windows|fuzz [seconds]|package|release [options]"; exit 2 ;;
esac
