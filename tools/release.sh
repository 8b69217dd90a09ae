#!/usr/bin/env bash
# Makes a signed release: the release build with the real settings, its Debian
# package and standalone executable, the Windows build's installer
# (Authenticode-signed when a code-signing certificate is given), a minisign
# signature of each, and the update manifest latest.json that the update
# server publishes.
# Run through `./dev.sh release`; `tools/release.sh --help` lists the options.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  cat <<'EOF'
usage: tools/release.sh --secret-key FILE --public-key FILE --operator-url URL
                        --update-endpoint URL --mcp-endpoint URL --download-base URL
                        [--notes TEXT | --notes-file FILE] [--homepage URL]
                        [--codesign-cert FILE (--codesign-password-file FILE |
                         --codesign-password-env NAME) [--timestamp-url URL]]
                        [--build-dir DIR] [--out DIR] [--jobs N] [--allow-loopback-http]

Builds the release configuration with the given settings for Linux and for
Windows, packages it (Debian package, standalone executable, Windows
installer), signs each with minisign and writes latest.json.

  --secret-key FILE       minisign secret key that signs the artefacts
  --public-key FILE       its public key file; compiled in as the update public key
  --operator-url URL      the operator web app (https, ends in /)
  --update-endpoint URL   where the program reads the update manifest (https)
  --mcp-endpoint URL      the tool server named to the coding agent (https)
  --download-base URL     where the artefacts will be served (https); each
                          download address is this base, "/" and the file name
  --notes TEXT            release notes for the manifest
  --notes-file FILE       release notes read from a file
                          (default: "OrvaneOS <version>.")
  --homepage URL          the package's home page (https; default: the build's)
  --codesign-cert FILE    PKCS#12 file (code-signing certificate and its private
                          key) that Authenticode-signs the Windows program, its
                          uninstaller and the installer (osslsigncode). Without
                          it the Windows release is not Authenticode-signed
                          (Windows then warns of an unknown publisher)
  --codesign-password-file FILE
                          the file whose first line is the certificate's password
  --codesign-password-env NAME
                          the environment variable that holds the password
                          (the password itself is never an option: a command
                          line is visible to every user of the machine)
  --timestamp-url URL     RFC 3161 time-stamp server (http or https) that dates
                          the Authenticode signatures, so they stay valid after
                          the certificate expires (default: none)
  --build-dir DIR         build folder (default: build/release-dist, under
                          $ORVANE_BUILD_DIR when set); the Windows build goes
                          into its subfolder windows
  --out DIR               output folder (default: <build folder>/artefacts)
  --jobs N                parallel build jobs (default: $JOBS or the CPU count)
  --allow-loopback-http   for tests: lets the download base be plain http on
                          127.0.0.1, localhost or [::1]. Release builds download
                          over https only, so such a manifest serves dev and
                          test builds alone.

Refused before anything is built: a missing option or file, an address that is
not https, the placeholder settings (any orvaneos.example address, the built-in
placeholder public key), the update test key of tests/package/test-key, and a
public key that does not belong to the secret key; a certificate that cannot
be opened with its password, holds no private key, has expired or is not for
code signing.
EOF
}

die() {
  echo "release: $*" >&2
  exit 2
}

SECRET_KEY='' PUBLIC_KEY='' OPERATOR_URL='' UPDATE_ENDPOINT='' MCP_ENDPOINT='' DOWNLOAD_BASE=''
NOTES='' NOTES_FILE='' HOMEPAGE='' BUILD_DIR='' OUT='' JOBS=${JOBS:-$(nproc)} LOOPBACK_HTTP=0
CODESIGN_CERT='' CODESIGN_PASSWORD_FILE='' CODESIGN_PASSWORD_ENV='' TIMESTAMP_URL=''
notes_given=0
while [ $# -gt 0 ]; do
  opt=$1
  case "$opt" in
    -h | --help) usage; exit 0 ;;
    --allow-loopback-http) LOOPBACK_HTTP=1; shift; continue ;;
    --secret-key | --public-key | --operator-url | --update-endpoint | --mcp-endpoint | --download-base | \
      --notes | --notes-file | --homepage | --build-dir | --out | --jobs | \
      --codesign-cert | --codesign-password-file | --codesign-password-env | --timestamp-url)
      [ $# -ge 2 ] || die "$opt needs a value"
      ;;
    *) die "unknown option: $opt (see --help)" ;;
  esac
  value=$2
  shift 2
  case "$opt" in
    --secret-key) SECRET_KEY=$value ;;
    --public-key) PUBLIC_KEY=$value ;;
    --operator-url) OPERATOR_URL=$value ;;
    --update-endpoint) UPDATE_ENDPOINT=$value ;;
    --mcp-endpoint) MCP_ENDPOINT=$value ;;
    --download-base) DOWNLOAD_BASE=$value ;;
    --notes) NOTES=$value; notes_given=1 ;;
    --notes-file) NOTES_FILE=$value ;;
    --homepage) HOMEPAGE=$value ;;
    --build-dir) BUILD_DIR=$value ;;
    --out) OUT=$value ;;
    --jobs) JOBS=$value ;;
    --codesign-cert) CODESIGN_CERT=$value ;;
    --codesign-password-file) CODESIGN_PASSWORD_FILE=$value ;;
    --codesign-password-env) CODESIGN_PASSWORD_ENV=$value ;;
    --timestamp-url) TIMESTAMP_URL=$value ;;
  esac
done

# ---- Checks: all of them before anything is built ------------------------------
for pair in secret-key:SECRET_KEY public-key:PUBLIC_KEY operator-url:OPERATOR_URL \
            update-endpoint:UPDATE_ENDPOINT mcp-endpoint:MCP_ENDPOINT download-base:DOWNLOAD_BASE; do
  var=${pair#*:}
  [ -n "${!var}" ] || die "--${pair%%:*} is required (see --help)"
done
[[ "$JOBS" =~ ^[1-9][0-9]*$ ]] || die "--jobs must be a positive number: $JOBS"
for tool in minisign cmake cpack python3 strip base64 makensis x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || die "$tool is not installed (./dev.sh setup installs it)"
done
for pair in secret-key:SECRET_KEY public-key:PUBLIC_KEY; do
  var=${pair#*:}
  file=${!var}
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then die "--${pair%%:*}: no readable file $file"; fi
done
if [ -n "$NOTES_FILE" ]; then
  [ "$notes_given" = 0 ] || die "give --notes or --notes-file, not both"
  if [ ! -f "$NOTES_FILE" ] || [ ! -r "$NOTES_FILE" ]; then die "--notes-file: no readable file $NOTES_FILE"; fi
  NOTES=$(cat "$NOTES_FILE")
fi

if [ -n "$CODESIGN_CERT" ]; then
  for tool in osslsigncode openssl; do
    command -v "$tool" >/dev/null || die "$tool is not installed (./dev.sh setup installs it)"
  done
  if [ ! -f "$CODESIGN_CERT" ] || [ ! -r "$CODESIGN_CERT" ]; then die "--codesign-cert: no readable file $CODESIGN_CERT"; fi
  if [ -n "$CODESIGN_PASSWORD_FILE" ] && [ -n "$CODESIGN_PASSWORD_ENV" ]; then
    die "give --codesign-password-file or --codesign-password-env, not both"
  elif [ -n "$CODESIGN_PASSWORD_FILE" ]; then
    if [ ! -f "$CODESIGN_PASSWORD_FILE" ] || [ ! -r "$CODESIGN_PASSWORD_FILE" ]; then
      die "--codesign-password-file: no readable file $CODESIGN_PASSWORD_FILE"
    fi
  elif [ -n "$CODESIGN_PASSWORD_ENV" ]; then
    [[ "$CODESIGN_PASSWORD_ENV" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] ||
      die "--codesign-password-env takes the name of an environment variable: $CODESIGN_PASSWORD_ENV"
    [ -n "${!CODESIGN_PASSWORD_ENV+set}" ] || die "--codesign-password-env: $CODESIGN_PASSWORD_ENV is not set"
  else
    die "--codesign-cert needs its password: --codesign-password-file FILE or --codesign-password-env NAME"
  fi
else
  for pair in codesign-password-file:CODESIGN_PASSWORD_FILE codesign-password-env:CODESIGN_PASSWORD_ENV \
              timestamp-url:TIMESTAMP_URL; do
    var=${pair#*:}
    [ -z "${!var}" ] || die "--${pair%%:*} needs --codesign-cert"
  done
fi

# host_of URL: the host of an http(s) address, lower case, without port or brackets.
host_of() {
  local authority=${1#*://}
  authority=${authority%%[/?#]*}
  authority=${authority##*@}
  local host
  if [[ "$authority" == \[* ]]; then host=${authority%%]*}]; else host=${authority%%:*}; fi
  printf '%s' "${host,,}"
}

# check_address option URL [loopback-http-ok]
check_address() {
  local opt=$1 url=$2 http_ok=${3:-0} host
  [[ "$url" =~ ^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]+ ]] || die "$opt is not an address: $url"
  host=$(host_of "$url")
  [ -n "$host" ] || die "$opt has no host: $url"
  if [[ ! "${url,,}" == https://* ]]; then
    if [ "$http_ok" = 1 ] && [[ "${url,,}" == http://* ]] && [[ "$host" =~ ^(127\.0\.0\.1|localhost|\[::1\])$ ]]; then
      return 0
    fi
    die "$opt must be an https address: $url"
  fi
  if [[ "$host" == orvaneos.example || "$host" == *.orvaneos.example ]]; then
    die "$opt is a placeholder address ($host); give the real one: $url"
  fi
}

check_address --operator-url "$OPERATOR_URL"
[[ "$OPERATOR_URL" == */ ]] || die "--operator-url must end in /: $OPERATOR_URL"
check_address --update-endpoint "$UPDATE_ENDPOINT"
check_address --mcp-endpoint "$MCP_ENDPOINT"
check_address --download-base "$DOWNLOAD_BASE" "$LOOPBACK_HTTP"
DOWNLOAD_BASE=${DOWNLOAD_BASE%/}
if [ -n "$HOMEPAGE" ]; then
  check_address --homepage "$HOMEPAGE"
  [[ "$HOMEPAGE" == */ ]] || die "--homepage must end in /: $HOMEPAGE"
fi

if [ -n "$TIMESTAMP_URL" ]; then
  # A time stamp is signed by its server: plain http carries it safely.
  [[ "${TIMESTAMP_URL,,}" =~ ^https?://[^/?#]+ ]] || die "--timestamp-url must be an http or https address: $TIMESTAMP_URL"
fi

# The key line (the second) identifies a public key; its comment line does not.
PUBKEY_BASE64=$(base64 -w0 "$PUBLIC_KEY")
placeholder_base64=$(sed -n '/^set(ORVANE_UPDATE_PUBKEY/{n;s/^ *"\([A-Za-z0-9+\/=]*\)".*/\1/p}' "$ROOT/CMakeLists.txt")
[ -n "$placeholder_base64" ] || die "cannot find the placeholder public key in CMakeLists.txt"
if [ "$(sed -n 2p "$PUBLIC_KEY")" = "$(base64 -d <<<"$placeholder_base64" | sed -n 2p)" ]; then
  die "--public-key is the built-in placeholder key, whose secret key nobody holds"
fi
# The clean-root update test's key: its secret key is in the repository.
if [ "$(sed -n 2p "$PUBLIC_KEY")" = "$(sed -n 2p "$ROOT/tests/package/test-key/update-test.pub")" ]; then
  die "--public-key is the update test key, whose secret key anyone can read in tests/package/test-key"
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# Interrupted, the run still removes its folder (it may hold the password).
trap 'exit 130' INT TERM HUP
# The pair belongs together when a signature made with the secret key holds
# under the public key. A key with a password makes minisign ask for it here.
printf 'OrvaneOS release key check\n' > "$WORK/key-check"
if ! minisign -S -s "$SECRET_KEY" -m "$WORK/key-check" -x "$WORK/key-check.minisig" -t "key check"; then
  die "cannot sign with --secret-key $SECRET_KEY (see minisign's message above)"
fi
if ! minisign -V -q -p "$PUBLIC_KEY" -m "$WORK/key-check" -x "$WORK/key-check.minisig" >"$WORK/verify.log" 2>&1; then
  die "--public-key $PUBLIC_KEY does not match --secret-key $SECRET_KEY ($(tr '\n' ' ' <"$WORK/verify.log"))"
fi

# The code-signing certificate: its password opens it, it holds a private key
# and a certificate that is valid now and made for code signing (an extended
# key usage, when it names any, that includes it). The password goes to the
# signing tools in a file only this user can read, in this run's own folder.
if [ -n "$CODESIGN_CERT" ]; then
  if [ -n "$CODESIGN_PASSWORD_ENV" ]; then
    (umask 077 && printf '%s\n' "${!CODESIGN_PASSWORD_ENV}" >"$WORK/codesign-password")
    CODESIGN_PASSWORD_FILE=$WORK/codesign-password
  fi
  # Files exported by older tools use ciphers that OpenSSL 3 keeps in its
  # legacy provider (osslsigncode reads them too).
  pkcs12() {
    openssl pkcs12 -in "$CODESIGN_CERT" -passin "file:$CODESIGN_PASSWORD_FILE" "$@" 2>"$WORK/pkcs12.log" ||
      openssl pkcs12 -legacy -in "$CODESIGN_CERT" -passin "file:$CODESIGN_PASSWORD_FILE" "$@" 2>/dev/null
  }
  if ! pkcs12 -nokeys -clcerts -out "$WORK/codesign-cert.pem"; then
    die "--codesign-cert $CODESIGN_CERT cannot be opened with its password ($(head -n1 "$WORK/pkcs12.log"))"
  fi
  # The key is unwrapped into a pipe only, to see that there is one.
  pkcs12 -nocerts -nodes | grep -q -- '-----BEGIN .*PRIVATE KEY-----' ||
    die "--codesign-cert $CODESIGN_CERT holds no private key"
  grep -q -- '-----BEGIN CERTIFICATE-----' "$WORK/codesign-cert.pem" ||
    die "--codesign-cert $CODESIGN_CERT holds no certificate"
  openssl x509 -in "$WORK/codesign-cert.pem" -noout -checkend 0 >/dev/null ||
    die "--codesign-cert $CODESIGN_CERT has expired ($(openssl x509 -in "$WORK/codesign-cert.pem" -noout -enddate))"
  usage_ext=$(openssl x509 -in "$WORK/codesign-cert.pem" -noout -ext extendedKeyUsage 2>/dev/null || true)
  if [ -n "$usage_ext" ] && ! grep -q 'Code Signing' <<<"$usage_ext"; then
    die "--codesign-cert $CODESIGN_CERT is not a code-signing certificate ($(tail -n +2 <<<"$usage_ext" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'))"
  fi
  codesign_subject=$(openssl x509 -in "$WORK/codesign-cert.pem" -noout -subject -nameopt oneline)
  codesign_subject=${codesign_subject#subject=}
fi

# ---- Build, package, sign, publish ------------------------------------------------
BUILD_DIR=$(realpath -m "${BUILD_DIR:-${ORVANE_BUILD_DIR:-$ROOT/build}/release-dist}")
OUT=$(realpath -m "${OUT:-$BUILD_DIR/artefacts}")
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
settings=(
  -DORVANE_OPERATOR_URL="$OPERATOR_URL"
  -DORVANE_UPDATE_ENDPOINT="$UPDATE_ENDPOINT"
  -DORVANE_MCP_ENDPOINT="$MCP_ENDPOINT"
  -DORVANE_UPDATE_PUBKEY="$PUBKEY_BASE64"
  -DORVANE_VERSION_OVERRIDE=
)
if [ -n "$HOMEPAGE" ]; then settings+=(-DORVANE_HOMEPAGE_URL="$HOMEPAGE"); fi

echo "release: configuring $BUILD_DIR"
cmake -S "$ROOT" --preset release -B "$BUILD_DIR" "${launcher[@]}" "${settings[@]}" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
[ -n "$version" ] || die "cannot read the version from $BUILD_DIR/CMakeCache.txt"
echo "release: building OrvaneOS $version"
cmake --build "$BUILD_DIR" -j "$JOBS"
rm -f "$BUILD_DIR"/orvaneos_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)

# The Windows build: the same settings, release configuration, tests left
# out; its installer target holds the program it names and is signed by the
# build when a certificate is given.
WINDOWS_DIR=$BUILD_DIR/windows
echo "release: the Windows build in $WINDOWS_DIR"
windows_libs=$(JOBS=$JOBS "$ROOT/tools/windows/build-libs.sh" | tail -n 1)
[ -d "$windows_libs" ] || die "tools/windows/build-libs.sh gave no library folder: $windows_libs"
codesign=(-DORVANE_CODESIGN_CERT= -DORVANE_CODESIGN_PASSWORD_FILE= -DORVANE_CODESIGN_TIMESTAMP_URL=)
if [ -n "$CODESIGN_CERT" ]; then
  codesign=(-DORVANE_CODESIGN_CERT="$(realpath "$CODESIGN_CERT")"
            -DORVANE_CODESIGN_PASSWORD_FILE="$(realpath "$CODESIGN_PASSWORD_FILE")"
            -DORVANE_CODESIGN_TIMESTAMP_URL="$TIMESTAMP_URL")
fi
# The program shows its pages in WebView2: a release holds the program, so
# the SDK must be had.
webview2=$("$ROOT/tools/windows/fetch-webview2.sh" | tail -n 1) ||
  die "the WebView2 SDK could not be had (tools/windows/fetch-webview2.sh said why above)"
cmake -S "$ROOT" --preset windows -B "$WINDOWS_DIR" -DORVANE_WINDOWS_LIBS="$windows_libs" "${launcher[@]}" \
  -DORVANE_WEBVIEW2_DIR="$webview2" -DORVANE_RELEASE=ON -DORVANE_BUILD_TESTS=OFF \
  "${settings[@]}" "${codesign[@]}" >/dev/null
windows_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WINDOWS_DIR/CMakeCache.txt")
[ "$windows_version" = "$version" ] || die "the Windows build is version $windows_version, not $version"
setup_name=orvaneos-${version}-windows-x86_64-setup.exe
# Made afresh each time: the build cannot tell that another certificate or
# password signs it now.
rm -f "$WINDOWS_DIR/$setup_name"
cmake --build "$WINDOWS_DIR" -j "$JOBS" --target orvaneos_installer
[ -s "$WINDOWS_DIR/$setup_name" ] || die "the Windows build made no $WINDOWS_DIR/$setup_name"
# The installer holds the program, never the tests' stand-in.
[ -f "$WINDOWS_DIR/src/platform/windows/orvaneos.exe" ] || die "the Windows build made no orvaneos.exe (see its configure output)"

mkdir -p "$OUT"
rm -f "$OUT"/orvaneos[-_]* "$OUT"/latest.json
deb_name=orvaneos_${version}_amd64.deb
exe_name=orvaneos-${version}-linux-x86_64
cp "$BUILD_DIR/$deb_name" "$OUT/$deb_name"
cp "$WINDOWS_DIR/$setup_name" "$OUT/$setup_name"
# Stripped as CPack strips the package's copy: the same program, and the
# updater holds the whole download in memory.
strip -o "$OUT/$exe_name" "$BUILD_DIR/orvaneos"
chmod 0755 "$OUT/$exe_name"

now=$(date -u +%s)
if [ -n "$CODESIGN_CERT" ]; then
  # The installer's signature is ours: its signer's certificate is the one
  # given. (Whether Windows trusts that certificate depends on the machine's
  # roots, which need not be this one's.)
  osslsigncode extract-signature -pem -in "$OUT/$setup_name" -out "$WORK/setup-signature.pem" >"$WORK/verify.log" 2>&1 ||
    die "$setup_name has no Authenticode signature: $(tail -n 3 "$WORK/verify.log" | tr '\n' ' ')"
  openssl pkcs7 -in "$WORK/setup-signature.pem" -print_certs -out "$WORK/setup-certs.pem" 2>/dev/null ||
    die "cannot read the Authenticode signature of $setup_name"
  mkdir "$WORK/setup-certs"
  awk -v dir="$WORK/setup-certs" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/" n ".pem") }' \
    "$WORK/setup-certs.pem"
  ours=$(openssl x509 -in "$WORK/codesign-cert.pem" -noout -fingerprint -sha256)
  signed_by_us=0
  for cert in "$WORK"/setup-certs/*.pem; do
    if [ -f "$cert" ] && [ "$(openssl x509 -in "$cert" -noout -fingerprint -sha256)" = "$ours" ]; then signed_by_us=1; fi
  done
  [ "$signed_by_us" = 1 ] || die "the Authenticode signature of $setup_name is not made with --codesign-cert"
fi
# minisign signs the installer's final bytes, its Authenticode signature included.
for name in "$exe_name" "$deb_name" "$setup_name"; do
  minisign -S -s "$SECRET_KEY" -m "$OUT/$name" -x "$OUT/$name.minisig" \
    -t "timestamp:$now file:$name version:$version" >/dev/null
  minisign -V -q -p "$PUBLIC_KEY" -m "$OUT/$name" -x "$OUT/$name.minisig"
done

[ "$notes_given" = 1 ] || [ -n "$NOTES_FILE" ] || NOTES="OrvaneOS $version."
python3 - "$OUT/latest.json" "$version" "$NOTES" "$(date -u -d "@$now" +%Y-%m-%dT%H:%M:%SZ)" \
  "linux-x86_64" "$DOWNLOAD_BASE/$exe_name" "$(base64 -w0 "$OUT/$exe_name.minisig")" \
  "linux-x86_64-deb" "$DOWNLOAD_BASE/$deb_name" "$(base64 -w0 "$OUT/$deb_name.minisig")" \
  "windows-x86_64" "$DOWNLOAD_BASE/$setup_name" "$(base64 -w0 "$OUT/$setup_name.minisig")" <<'EOF'
import json, sys
out, version, notes, pub_date, *entries = sys.argv[1:]
platforms = {entries[i]: {"url": entries[i + 1], "signature": entries[i + 2]} for i in range(0, len(entries), 3)}
manifest = {"version": version, "notes": notes, "pub_date": pub_date, "platforms": platforms}
with open(out, "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2, ensure_ascii=False)
    f.write("\n")
EOF

echo "release: OrvaneOS $version in $OUT"
if [ -n "$CODESIGN_CERT" ]; then
  echo "release: the Windows program, uninstaller and installer are Authenticode-signed by $codesign_subject" \
    "($([ -n "$TIMESTAMP_URL" ] && echo "time-stamped by $TIMESTAMP_URL" || echo "no time stamp"))"
else
  echo "release: the Windows program, uninstaller and installer are NOT Authenticode-signed" \
    "(no --codesign-cert); Windows warns of an unknown publisher"
fi
(cd "$OUT" && ls -l "$exe_name" "$exe_name.minisig" "$deb_name" "$deb_name.minisig" \
  "$setup_name" "$setup_name.minisig" latest.json)
