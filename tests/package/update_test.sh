#!/usr/bin/env bash
# The update of an installed copy, end to end in a clean Debian 12 root. Builds
# a pair of test packages with the same packaging as a release: the project's
# version and a later one (99.0.0), both reading their update manifest from the
# dev operator app on loopback and trusting the test key of tests/package/test-key.
# They are test builds, not release builds: release builds fetch updates over
# https only and carry no automation channel, and the test drives the installed
# program's Pim page through that channel. Then installs the first in a clean
# root and has it update itself to the second (tests/package/clean_root.sh --update-to).
#   tests/package/update_test.sh BUILD_DIR
# Exit status: 0 passed, 1 failed, 77 skipped (a "SKIPPED: <reason>" line says why).
set -euo pipefail
REPO=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
BUILD=$(realpath -m "$1")
PORT=${ORVANE_OPERATOR_PORT:-47801}
NEXT_VERSION=99.0.0
JOBS=${JOBS:-$(nproc)}
STARTED=$SECONDS

# Building the pair is wasted when the root cannot be made: the same reasons to
# skip as clean_root.sh, asked first.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: clean-root update test: needs root rights (debootstrap, mount, chroot); running as uid $(id -u)"
  exit 77
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
settings=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DORVANE_RELEASE=OFF -DORVANE_TEST_HOOKS=ON -DORVANE_BUILD_TESTS=OFF
  -DORVANE_OPERATOR_URL="http://127.0.0.1:$PORT/"
  -DORVANE_UPDATE_ENDPOINT="http://127.0.0.1:$PORT/t/updater/latest.json"
  -DORVANE_UPDATE_PUBKEY="$(base64 -w0 "$REPO/tests/package/test-key/update-test.pub")"
)

# package VERSION_OVERRIDE: the package of that version (empty: the project's),
# moved to $BUILD/packages. Only the version object differs between the two.
package() {
  cmake -S "$REPO" -B "$BUILD" "${launcher[@]}" "${settings[@]}" -DORVANE_VERSION_OVERRIDE="$1" >/dev/null
  cmake --build "$BUILD" -j "$JOBS" >"$BUILD/build.log" 2>&1 || { tail -n 40 "$BUILD/build.log" >&2; exit 1; }
  rm -f "$BUILD"/orvaneos_*.deb
  (cd "$BUILD" && cpack -G DEB >/dev/null)
  mkdir -p "$BUILD/packages"
  mv "$BUILD"/orvaneos_*_amd64.deb "$BUILD/packages/"
}
mkdir -p "$BUILD"
rm -rf "$BUILD/packages"
package ""
package "$NEXT_VERSION"
current=$(ls "$BUILD"/packages/orvaneos_*_amd64.deb | grep -v "_${NEXT_VERSION}_")
next=$BUILD/packages/orvaneos_${NEXT_VERSION}_amd64.deb
echo "update test: built $(basename "$current") and $(basename "$next") in $((SECONDS - STARTED)) s"

status=0
"$REPO/tests/package/clean_root.sh" --update-to "$next" --serve-port "$PORT" "$current" || status=$?
echo "update test: $((SECONDS - STARTED)) s in all"
exit $status
