#!/usr/bin/env bash
# A whole signed release made with a throwaway key pair and a throwaway
# self-signed code-signing certificate: tools/release.sh builds the release
# configuration for Linux and Windows with test settings, packages and signs
# it; then osslsigncode verifies the Authenticode signatures of the Windows
# program, its uninstaller (installed under Wine) and the installer and their
# time stamps (from a loopback time-stamp server), minisign
# verifies every artefact's signature, and our own updater, built for Linux
# and for Windows (run under Wine), reads latest.json from a loopback server,
# offers the release to an older version and downloads and verifies each
# artefact with the public key. Last, a release made without a certificate
# says that its Windows files are not Authenticode-signed, and they are not.
#   tests/release/release_test.sh <release build folder> <release_manifest_check>
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$1
CHECK=$2
WORK=$(mktemp -d)
server='' tsa='' wine_build=''
cleanup() {
  local pid
  for pid in $server $tsa; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$wine_build" ]; then "$ROOT/tools/windows/wine-env.sh" stop "$wine_build"; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "release test: $*" >&2; exit 1; }

mkdir "$WORK/maker" "$WORK/stranger" "$WORK/out"
minisign -G -W -p "$WORK/maker/key.pub" -s "$WORK/maker/key.sec" >/dev/null
minisign -G -W -p "$WORK/stranger/key.pub" -s "$WORK/stranger/key.sec" >/dev/null
printf 'Faster start.\n"Quoted" notes — with a dash.\n' >"$WORK/notes.txt"

# The code-signing certificates: the maker's, self-signed, in a PKCS#12 file
# with a password, and a stranger's. The maker's file has the legacy ciphers
# (RC2) that older export tools write and OpenSSL 3 reads only through its
# legacy provider.
for who in maker stranger; do
  cat >"$WORK/$who/cert.cnf" <<EOF
[req]
distinguished_name = dn
x509_extensions = v3
prompt = no
[dn]
CN = OrvaneOS release test ($who)
[v3]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
EOF
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -config "$WORK/$who/cert.cnf" \
    -keyout "$WORK/$who/cert.key" -out "$WORK/$who/cert.pem" 2>/dev/null
done
export ORVANE_TEST_CODESIGN_PASSWORD="pass $RANDOM$RANDOM word"
openssl pkcs12 -export -legacy -inkey "$WORK/maker/cert.key" -in "$WORK/maker/cert.pem" -out "$WORK/maker/cert.p12" \
  -passout env:ORVANE_TEST_CODESIGN_PASSWORD

# port_of WHAT PID LOG SED-SCRIPT: the port a loopback server reports in its log.
port_of() {
  local port='' _
  for _ in $(seq 100); do
    port=$(sed -n "$4" "$3")
    [ -n "$port" ] && break
    kill -0 "$2" 2>/dev/null || fail "the $1 did not start: $(cat "$3")"
    sleep 0.1
  done
  [ -n "$port" ] || fail "the $1 did not report its port"
  echo "$port"
}
# The download server: the output folder on loopback, on a port the system picks.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/out" >"$WORK/server.log" 2>&1 &
server=$!
port=$(port_of "download server" "$server" "$WORK/server.log" \
  's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p')
base=http://127.0.0.1:$port/downloads
# The time-stamp server, with a time-stamping certificate of its own.
python3 -u "$ROOT/tests/fixtures/timestamp_server.py" "$WORK/tsa" >"$WORK/tsa.log" 2>&1 &
tsa=$!
timestamp_url=http://127.0.0.1:$(port_of "time-stamp server" "$tsa" "$WORK/tsa.log" 's/^port \([0-9]*\)$/\1/p')/

# The release build wants https for the addresses it compiles in; loopback ones
# are enough to build (nothing here connects to them).
operator=https://127.0.0.1:47999/
mkdir "$WORK/out/downloads"
"$ROOT/tools/release.sh" \
  --secret-key "$WORK/maker/key.sec" --public-key "$WORK/maker/key.pub" \
  --operator-url "$operator" --update-endpoint "${operator}updater/latest.json" \
  --mcp-endpoint "${operator}mcp" --download-base "$base" --allow-loopback-http \
  --notes-file "$WORK/notes.txt" --build-dir "$BUILD_DIR" --out "$WORK/out/downloads" \
  --codesign-cert "$WORK/maker/cert.p12" --codesign-password-env ORVANE_TEST_CODESIGN_PASSWORD \
  --timestamp-url "$timestamp_url" 2>&1 | tee "$WORK/release.log"
[ "${PIPESTATUS[0]}" = 0 ] || fail "tools/release.sh failed"
grep -q "Authenticode-signed by .*OrvaneOS release test (maker) (time-stamped by $timestamp_url)" \
  "$WORK/release.log" || fail "the release does not say who signed the Windows files and who stamped them"
# The password is in no output and no build setting.
if grep -rqF -- "$ORVANE_TEST_CODESIGN_PASSWORD" "$WORK/release.log" "$BUILD_DIR/windows/CMakeCache.txt"; then
  fail "the certificate's password was shown or kept"
fi

out=$WORK/out/downloads
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
exe=orvaneos-$version-linux-x86_64
deb=orvaneos_${version}_amd64.deb
setup=orvaneos-$version-windows-x86_64-setup.exe

# The settings reached the build's configuration header. (The executable need
# not hold them as whole strings: the compiler may build a long constant from
# pieces.)
pubkey=$(base64 -w0 "$WORK/maker/key.pub")
header=$BUILD_DIR/generated/orvane/build_config.h
for setting in "kOperatorUrl = \"$operator\"" "kMcpEndpoint = \"${operator}mcp\"" \
               "kUpdateEndpoint = \"${operator}updater/latest.json\"" "kUpdatePubkey = \"$pubkey\""; do
  grep -qF "$setting" "$header" || fail "the release build's $header lacks $setting"
done
dpkg-deb -x "$out/$deb" "$WORK/deb"
cmp "$out/$exe" "$WORK/deb/usr/bin/orvaneos" || fail "$exe differs from the package's /usr/bin/orvaneos"

# (a) The Authenticode signatures: the installer's holds under the maker's
# certificate and not under another; the program and the uninstaller the
# installer writes are signed too (a silent install under Wine, into a folder
# of the release's Windows build's own prefix). Each carries a time stamp of
# the time-stamp server's.
authenticode() {
  osslsigncode verify -CAfile "$WORK/$1/cert.pem" -TSA-CAfile "$WORK/tsa/tsa.pem" -in "$2" >"$WORK/verify.log" 2>&1 &&
    grep -q "^Timestamp Server Signature verification: ok" "$WORK/verify.log"
}
authenticode maker "$out/$setup" || fail "osslsigncode rejects $setup: $(cat "$WORK/verify.log")"
if authenticode stranger "$out/$setup"; then fail "$setup verifies under another certificate"; fi
wine_ready=0
"$ROOT/tools/windows/wine-env.sh" prepare "$BUILD_DIR/windows" && wine_ready=1 || [ $? = 77 ] ||
  fail "Wine could not be prepared"
if [ "$wine_ready" = 1 ]; then
  wine_build=$BUILD_DIR/windows
  (
    . "$ROOT/tools/windows/wine-env.sh" "$wine_build"
    # No menu entries for the machine running the test.
    export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
    drive_c=$WINEPREFIX/drive_c
    rm -rf "$drive_c/orvaneos-release-test"
    wine "$out/$setup" /S '/D=C:\orvaneos-release-test' </dev/null >"$WORK/install.log" 2>&1 ||
      fail "the silent install failed: $(cat "$WORK/install.log")"
    for file in orvaneos.exe uninstall.exe; do
      [ -f "$drive_c/orvaneos-release-test/$file" ] || fail "the install wrote no $file"
      authenticode maker "$drive_c/orvaneos-release-test/$file" ||
        fail "osslsigncode rejects the installed $file: $(cat "$WORK/verify.log")"
    done
    # The signed uninstaller still runs (in place: _? keeps it from copying itself away).
    wine "$drive_c/orvaneos-release-test/uninstall.exe" /S '_?=C:\orvaneos-release-test' </dev/null \
      >"$WORK/uninstall.log" 2>&1 || fail "the uninstaller failed: $(cat "$WORK/uninstall.log")"
    [ ! -e "$drive_c/orvaneos-release-test/orvaneos.exe" ] || fail "the uninstaller left orvaneos.exe"
    rm -rf "$drive_c/orvaneos-release-test"
  )
  echo "release test: the installer, the installed program and the uninstaller are Authenticode-signed"
else
  echo "release test: SKIPPED under Wine (see above): the installed program's and uninstaller's signatures"
fi

# (b) Every minisign signature holds under the public key, and only under it;
# the trusted comment names the file and the version.
for name in "$exe" "$deb" "$setup"; do
  verified=$(minisign -V -p "$WORK/maker/key.pub" -m "$out/$name" -x "$out/$name.minisig") ||
    fail "minisign rejects $name.minisig"
  grep -q "^Trusted comment: .*file:$name version:$version" <<<"$verified" ||
    fail "the trusted comment of $name.minisig does not name the file and version: $verified"
  if minisign -V -q -p "$WORK/stranger/key.pub" -m "$out/$name" -x "$out/$name.minisig" 2>/dev/null; then
    fail "$name.minisig verifies under another key"
  fi
done

# The manifest: the release's version, the notes as given, an RFC 3339 UTC date
# and one download per artefact kind under the download base.
python3 - "$out/latest.json" "$version" "$WORK/notes.txt" "$base" "$exe" "$deb" "$setup" <<'PY'
import base64, json, re, sys
path, version, notes_file, base, exe, deb, setup = sys.argv[1:]
m = json.load(open(path, encoding="utf-8"))
notes = open(notes_file, encoding="utf-8").read().rstrip("\n")
assert m["version"] == version, m["version"]
assert m["notes"] == notes, m["notes"]
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", m["pub_date"]), m["pub_date"]
assert sorted(m["platforms"]) == ["linux-x86_64", "linux-x86_64-deb", "windows-x86_64"], m["platforms"]
out = path.rsplit("/", 1)[0]
for platform, name in (("linux-x86_64", exe), ("linux-x86_64-deb", deb), ("windows-x86_64", setup)):
    entry = m["platforms"][platform]
    assert entry["url"] == f"{base}/{name}", entry["url"]
    assert base64.b64decode(entry["signature"]) == open(f"{out}/{name}.minisig", "rb").read(), platform
PY

# (c) Our updater accepts the manifest: it offers the release to an older
# version, and each download verifies with the public key. The Windows
# installer's entry is read by the updater built for Windows, under Wine. Both
# readers are of test builds: a release build downloads over https alone,
# and the test's server is plain http on loopback.
manifest=$base/latest.json
notes_json=$(python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1]).read().rstrip("\n"), ensure_ascii=False))' "$WORK/notes.txt")
checks=(linux-x86_64:"$exe" linux-x86_64-deb:"$deb")
windows_check=$BUILD_DIR/windows-updater
if [ "$wine_ready" = 1 ]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  libs=$(sed -n 's/^ORVANE_WINDOWS_LIBS:PATH=//p' "$BUILD_DIR/windows/CMakeCache.txt")
  { cmake -S "$ROOT" --preset windows -B "$windows_check" -DORVANE_WINDOWS_LIBS="$libs" -DORVANE_BUILD_TESTS=OFF \
      "${launcher[@]}" && cmake --build "$windows_check" -j "${JOBS:-4}" --target release_manifest_check; } \
    >"$WORK/check-build.log" 2>&1 || fail "the updater's check for Windows did not build: $(cat "$WORK/check-build.log")"
  checks+=(windows-x86_64:"$setup")
else
  echo "release test: SKIPPED under Wine (see above): the Windows updater's reading of windows-x86_64"
fi
check_update() {
  if [ "$4" = windows-x86_64 ]; then
    "$ROOT/tools/windows/wine-env.sh" run "$BUILD_DIR/windows" "$windows_check/tests/release/release_manifest_check.exe" \
      "$@" </dev/null | tr -d '\r'
    return "${PIPESTATUS[0]}"
  fi
  "$CHECK" "$@"
}
for pair in "${checks[@]}"; do
  platform=${pair%%:*} name=${pair#*:}
  answer=$(check_update "$manifest" "$pubkey" 0.0.1 "$platform") || fail "the updater refuses the $platform release"
  expected="{\"version\":\"$version\",\"current\":\"0.0.1\",\"notes\":$notes_json}"
  [ "$(sed -n 1p <<<"$answer")" = "$expected" ] || fail "$platform: check_update answered $answer, not $expected"
  size=$(stat -c %s "$out/$name")
  [ "$(sed -n 2p <<<"$answer")" = "verified $size bytes from $base/$name" ] ||
    fail "$platform: the download did not verify: $answer"
  echo "updater, $platform: $answer"
done
# Not newer than the running version: no update.
answer=$("$CHECK" "$manifest" "$pubkey" "$version" linux-x86_64) || fail "the check at the same version failed"
[ "$answer" = null ] || fail "the release was offered to the same version: $answer"
# Another key: the download is refused.
for pair in "${checks[@]}"; do
  platform=${pair%%:*}
  [ "$platform" != linux-x86_64-deb ] || continue
  if answer=$(check_update "$manifest" "$(base64 -w0 "$WORK/stranger/key.pub")" 0.0.1 "$platform" 2>"$WORK/refused"); then
    fail "$platform: the download verified under another key: $answer"
  fi
  grep -q "signature was made with another key" "$WORK/refused" ||
    fail "$platform: unexpected refusal: $(cat "$WORK/refused")"
done

# (d) Without a certificate: the same release, its Windows files unsigned and
# said to be.
mkdir "$WORK/unsigned"
"$ROOT/tools/release.sh" \
  --secret-key "$WORK/maker/key.sec" --public-key "$WORK/maker/key.pub" \
  --operator-url "$operator" --update-endpoint "${operator}updater/latest.json" \
  --mcp-endpoint "${operator}mcp" --download-base "$base" --allow-loopback-http \
  --build-dir "$BUILD_DIR" --out "$WORK/unsigned" >"$WORK/unsigned.log" 2>&1 ||
  fail "the release without a certificate failed: $(cat "$WORK/unsigned.log")"
grep -q "are NOT Authenticode-signed" "$WORK/unsigned.log" ||
  fail "the release without a certificate does not say so: $(tail -n 12 "$WORK/unsigned.log")"
if osslsigncode extract-signature -in "$WORK/unsigned/$setup" -out "$WORK/unsigned.sig" >/dev/null 2>&1; then
  fail "the installer of the release without a certificate has an Authenticode signature"
fi
minisign -V -q -p "$WORK/maker/key.pub" -m "$WORK/unsigned/$setup" -x "$WORK/unsigned/$setup.minisig" ||
  fail "minisign rejects the unsigned release's $setup.minisig"
grep -qF "\"$base/$setup\"" "$WORK/unsigned/latest.json" || fail "the unsigned release's manifest does not name $setup"
echo "release test: passed"
