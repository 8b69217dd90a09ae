#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build for x86_64-w64-mingw32, as
# static libraries, from Debian's own source packages: curl (Schannel TLS,
# Windows' own IDN, zlib of libz-mingw-w64-dev, brotli), libsodium, brotli and
# libidn2; GoogleTest from /usr/src/googletest; nlohmann-json's headers and
# CMake package copied from the Debian package. They land in a cache folder
# named after their versions, the cross compiler's and this script's:
#   ${ORVANE_WINDOWS_LIBS_CACHE:-~/.cache/orvaneos-windows-libs}/<key>/
# with include/, lib/, lib/pkgconfig/, lib/cmake/ and versions.txt. A run that
# finds the folder builds nothing.
#
# Usage: tools/windows/build-libs.sh
# Progress goes to standard error; the last line on standard output is the
# folder, for the toolchain's ORVANE_WINDOWS_LIBS. JOBS sets the parallel jobs
# (default: the number of processors).
# Needs the packages of ./dev.sh setup (the mingw-w64 compilers, autoconf,
# automake, libtool, dpkg-dev) and source lines (deb-src) for apt: where they
# are missing, the script adds them for the Debian archives apt already uses,
# with Debian's archive keyring, and updates apt's lists (as root).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
HOST=x86_64-w64-mingw32
CACHE_ROOT=${ORVANE_WINDOWS_LIBS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvaneos-windows-libs}
JOBS=${JOBS:-$(nproc)}
SOURCES=(curl libsodium brotli libidn2)
DEB_SRC_LIST=/etc/apt/sources.list.d/orvaneos-deb-src.list

say() { echo "build-libs: $*" >&2; }
die() {
  say "error: $*"
  exit 1
}
sudo_if_needed() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

for tool in $HOST-gcc-posix $HOST-g++-posix $HOST-ar $HOST-windres autoreconf libtoolize pkg-config cmake dpkg-source; do
  command -v "$tool" >/dev/null || die "$tool not found: run ./dev.sh setup"
done

installed_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || die "package $1 is not installed: run ./dev.sh setup"; }

# The newest version of a source package that apt's lists offer.
source_version() {
  local best="" v
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p')
  echo "$best"
}

# deb-src lines for the Debian archives that apt's deb lines name.
add_source_lines() {
  local lines
  lines=$(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
    awk '$1 ~ /\/debian(-security)?\/$/ { print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " $0 }' |
    sort -u)
  [ -n "$lines" ] || die "apt names no Debian archive to take source packages from"
  say "adding source lines to $DEB_SRC_LIST:"
  echo "$lines" >&2
  echo "$lines" | sudo_if_needed tee "$DEB_SRC_LIST" >/dev/null
  sudo_if_needed apt-get update -qq >&2
}

declare -A VERSION
find_versions() {
  local name
  for name in "${SOURCES[@]}"; do VERSION[$name]=$(source_version "$name"); done
}
find_versions
if [ -z "${VERSION[curl]}" ] || [ -z "${VERSION[libsodium]}" ] || [ -z "${VERSION[brotli]}" ] || [ -z "${VERSION[libidn2]}" ]; then
  add_source_lines
  find_versions
  for name in "${SOURCES[@]}"; do
    [ -n "${VERSION[$name]}" ] || die "apt offers no source package $name"
  done
fi

# Everything that changes what lands in the folder.
manifest() {
  local name
  for name in "${SOURCES[@]}"; do echo "$name ${VERSION[$name]} (Debian source package)"; done
  echo "googletest $(installed_version googletest) (/usr/src/googletest)"
  echo "nlohmann-json3-dev $(installed_version nlohmann-json3-dev) (headers)"
  echo "g++-mingw-w64-x86-64-posix $(installed_version g++-mingw-w64-x86-64-posix)"
  echo "mingw-w64-x86-64-dev $(installed_version mingw-w64-x86-64-dev)"
  echo "libz-mingw-w64-dev $(installed_version libz-mingw-w64-dev)"
  echo "cmake $(installed_version cmake)"
  # This script without its comments: how the libraries are built.
  echo "recipe $(grep -v '^ *#' "$0" | sha256sum | cut -c1-16)"
}
MANIFEST=$(manifest)
KEY=$(echo "$MANIFEST" | sha256sum | cut -c1-16)
PREFIX=$CACHE_ROOT/$KEY

mkdir -p "$CACHE_ROOT"
# One build at a time per cache; a second run waits, then finds the folder.
exec 9>"$CACHE_ROOT/.lock"
flock 9
if [ -f "$PREFIX/versions.txt" ]; then
  say "cached: $PREFIX"
  echo "$PREFIX"
  exit 0
fi

say "building into $PREFIX ($JOBS jobs):"
echo "$MANIFEST" | sed 's/^/  /' >&2
WORK=$(mktemp -d "$CACHE_ROOT/work.XXXXXX")
STAGE=$WORK/prefix
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$STAGE"
LOG=$WORK/log

# Runs one step with its output in a log, shown when it fails.
step() {
  local what=$1
  shift
  local start=$SECONDS
  if ! "$@" >"$LOG" 2>&1; then
    tail -n 40 "$LOG" >&2
    die "$what failed"
  fi
  say "  $what: $((SECONDS - start)) s"
}

fetch_sources() {
  local specs=() name
  for name in "${SOURCES[@]}"; do specs+=("$name=${VERSION[$name]}"); done
  mkdir -p "$WORK/src"
  # apt's download user must be able to write there.
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$WORK/src"; fi
  (cd "$WORK/src" && apt-get source -qq "${specs[@]}")
}
src_dir() { find "$WORK/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

export CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib STRIP=$HOST-strip
export WINDRES=$HOST-windres RC=$HOST-windres
export CFLAGS="-O2" LDFLAGS="-static"
export PKG_CONFIG_LIBDIR=$STAGE/lib/pkgconfig PKG_CONFIG_PATH=
AUTOTOOLS=(--host="$HOST" --prefix="$STAGE" --disable-shared --enable-static --disable-dependency-tracking)
CMAKE_CROSS=(-G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw-w64.cmake"
  -DORVANE_WINDOWS_LIBS="$STAGE" -DCMAKE_INSTALL_PREFIX="$STAGE" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)

build_libsodium() {
  local dir
  dir=$(src_dir libsodium)
  # autoreconf as Debian's build does: the project's autogen.sh would fetch
  # config.guess from the network.
  (cd "$dir" && autoreconf -fi && mkdir -p build-win && cd build-win &&
    ../configure "${AUTOTOOLS[@]}" && make -j"$JOBS" && make install)
  # Only the static library is there: its users must not ask for DLL imports.
  sed -i 's|^Cflags: -I${includedir}$|Cflags: -I${includedir} -DSODIUM_STATIC|' "$STAGE/lib/pkgconfig/libsodium.pc"
  grep -q SODIUM_STATIC "$STAGE/lib/pkgconfig/libsodium.pc"
}

build_brotli() {
  local dir
  dir=$(src_dir brotli)
  cmake -S "$dir" -B "$dir/build-win" "${CMAKE_CROSS[@]}" -DBROTLI_BUNDLED_MODE=OFF
  cmake --build "$dir/build-win" -j "$JOBS"
  cmake --install "$dir/build-win"
  # As Debian's package does: the static libraries take the plain names; the
  # DLLs, their import libraries and the command-line tool go.
  local lib
  for lib in brotlicommon brotlidec brotlienc; do
    rm -f "$STAGE/lib/lib$lib.dll.a" "$STAGE/bin/lib$lib.dll"
    mv "$STAGE/lib/lib$lib-static.a" "$STAGE/lib/lib$lib.a"
  done
  rm -f "$STAGE/bin/brotli.exe"
}

build_libidn2() {
  local dir
  dir=$(src_dir libidn2)
  (cd "$dir" && mkdir -p build-win && cd build-win &&
    ../configure "${AUTOTOOLS[@]}" --disable-doc --disable-nls --disable-valgrind-tests \
      --without-libiconv-prefix --without-libunistring-prefix &&
    make -j"$JOBS" -C gl && make -j"$JOBS" -C unistring && make -j"$JOBS" -C lib &&
    make -C lib install && make install-pkgconfigDATA)
}

build_curl() {
  local dir
  dir=$(src_dir curl)
  (cd "$dir" && mkdir -p build-win && cd build-win &&
    ../configure "${AUTOTOOLS[@]}" \
      --with-schannel --with-winidn --with-zlib --with-brotli="$STAGE" \
      --without-zstd --without-libpsl --without-nghttp2 --without-nghttp3 --without-libssh2 \
      --without-librtmp --without-libgsasl --without-ca-bundle --without-ca-path \
      --disable-ldap --disable-ldaps --disable-manual &&
    make -j"$JOBS" -C lib && make -C lib install && make -C include install && make install-pkgconfigDATA)
  # curl's .pc names -lbrotlidec alone; the static decoder needs brotli's
  # common library after it, which its own .pc brings.
  sed -i '/^Libs.private:/a Requires.private: libbrotlidec' "$STAGE/lib/pkgconfig/libcurl.pc"
  grep -q CURL_STATICLIB "$STAGE/lib/pkgconfig/libcurl.pc"
}

build_googletest() {
  cmake -S /usr/src/googletest -B "$WORK/googletest" "${CMAKE_CROSS[@]}"
  cmake --build "$WORK/googletest" -j "$JOBS"
  cmake --install "$WORK/googletest"
}

# Header-only: Debian's headers and CMake package, relocated with the folder
# (the package finds its headers relative to itself).
copy_nlohmann_json() {
  mkdir -p "$STAGE/include" "$STAGE/share/cmake"
  cp -r /usr/include/nlohmann "$STAGE/include/"
  cp -r /usr/share/cmake/nlohmann_json "$STAGE/share/cmake/"
}

total_start=$SECONDS
step "sources (apt-get source ${SOURCES[*]})" fetch_sources
step "libsodium ${VERSION[libsodium]}" build_libsodium
step "brotli ${VERSION[brotli]}" build_brotli
step "libidn2 ${VERSION[libidn2]}" build_libidn2
step "curl ${VERSION[curl]}" build_curl
step "googletest $(installed_version googletest)" build_googletest
step "nlohmann-json $(installed_version nlohmann-json3-dev)" copy_nlohmann_json
rm -rf "$STAGE/share/man" "$STAGE/share/doc" "$STAGE/share/info" "$STAGE/bin"
rm -f "$STAGE"/lib/*.la
echo "$MANIFEST" >"$STAGE/versions.txt"

# The .pc and CMake files name the folder they were built in: move them to
# the cache folder's name, then the folder itself, in one rename.
grep -rlIF "$STAGE" "$STAGE" | while read -r f; do sed -i "s|$STAGE|$PREFIX|g" "$f"; done
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
say "built in $((SECONDS - total_start)) s: $PREFIX"
echo "$PREFIX"
