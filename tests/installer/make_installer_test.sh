#!/usr/bin/env bash
# tools/windows/make-installer.sh: the versions and inputs it refuses, each with
# a clear message and no installer written, and the versions it takes, each
# named in the file and given as four numbers to the version resource (read
# back from the installer's VS_VERSIONINFO); given a certificate, an installer
# whose Authenticode signature holds under it alone.
#   tests/installer/make_installer_test.sh PROGRAM
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
MAKE=$ROOT/tools/windows/make-installer.sh
PROGRAM=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

# refuses "<message part>" ARG...
refuses() {
  local expected=$1 out
  shift
  rm -rf "$WORK/out"
  if out=$("$MAKE" "$@" 2>&1); then
    echo "FAIL: accepted $*"
    failures=$((failures + 1))
  elif [[ "$out" != *"$expected"* ]]; then
    echo "FAIL: $*: said '$out', not '$expected'"
    failures=$((failures + 1))
  elif [ -n "$(ls -A "$WORK/out" 2>/dev/null)" ]; then
    echo "FAIL: $*: wrote $(ls "$WORK/out")"
    failures=$((failures + 1))
  fi
}

refuses "must be MAJOR.MINOR.PATCH" "$PROGRAM" 1.2 "$WORK/out"
refuses "must be MAJOR.MINOR.PATCH" "$PROGRAM" 01.2.3 "$WORK/out"
refuses "must be MAJOR.MINOR.PATCH" "$PROGRAM" 1.2.3- "$WORK/out"
refuses "must be MAJOR.MINOR.PATCH" "$PROGRAM" "1.2.3 beta" "$WORK/out"
refuses "must be MAJOR.MINOR.PATCH" "$PROGRAM" '1.2.3-$(id)' "$WORK/out"
refuses "at most 65535" "$PROGRAM" 1.65536.0 "$WORK/out"
refuses "no program at" "$WORK/missing.exe" 1.2.3 "$WORK/out"
refuses "no WebView2 loader at" --webview2-loader "$WORK/missing.dll" "$PROGRAM" 1.2.3 "$WORK/out"
refuses "letters, digits, dots and hyphens" --app-id 'com.orvaneos;x' "$PROGRAM" 1.2.3 "$WORK/out"
refuses "usage" "$PROGRAM" 1.2.3
refuses "usage" --sign "$PROGRAM" 1.2.3 "$WORK/out"

# Code signing: a throwaway self-signed certificate and another one.
for who in signer stranger; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=make-installer test $who" \
    -addext extendedKeyUsage=codeSigning -keyout "$WORK/$who.key" -out "$WORK/$who.pem" 2>/dev/null
done
printf 'test password\n' >"$WORK/signer.pass"
printf 'wrong password\n' >"$WORK/wrong.pass"
openssl pkcs12 -export -inkey "$WORK/signer.key" -in "$WORK/signer.pem" -out "$WORK/signer.p12" \
  -passout "file:$WORK/signer.pass"
refuses "go together" --codesign-cert "$WORK/signer.p12" "$PROGRAM" 1.2.3 "$WORK/out"
refuses "go together" --codesign-password-file "$WORK/signer.pass" "$PROGRAM" 1.2.3 "$WORK/out"
refuses "--timestamp-url needs --codesign-cert" --timestamp-url http://127.0.0.1:9/ "$PROGRAM" 1.2.3 "$WORK/out"
refuses "no readable certificate file" --codesign-cert "$WORK/missing.p12" --codesign-password-file "$WORK/signer.pass" \
  "$PROGRAM" 1.2.3 "$WORK/out"
refuses "osslsigncode could not sign" --codesign-cert "$WORK/signer.p12" --codesign-password-file "$WORK/wrong.pass" \
  "$PROGRAM" 1.2.3 "$WORK/out"
# A time-stamp server that does not answer fails the signing: nothing unstamped is made.
refuses "osslsigncode could not sign" --codesign-cert "$WORK/signer.p12" --codesign-password-file "$WORK/signer.pass" \
  --timestamp-url http://127.0.0.1:9/ "$PROGRAM" 1.2.3 "$WORK/out"

rm -rf "$WORK/out"
cp "$PROGRAM" "$WORK/program.exe"
if ! setup=$("$MAKE" --codesign-cert "$WORK/signer.p12" --codesign-password-file "$WORK/signer.pass" \
  "$WORK/program.exe" 1.2.3 "$WORK/out" 2>&1); then
  echo "FAIL: the signed installer was not made: $setup"
  failures=$((failures + 1))
else
  if ! osslsigncode verify -CAfile "$WORK/signer.pem" -in "$setup" >"$WORK/verify.log" 2>&1; then
    echo "FAIL: the installer's signature does not verify: $(cat "$WORK/verify.log")"
    failures=$((failures + 1))
  fi
  if osslsigncode verify -CAfile "$WORK/stranger.pem" -in "$setup" >/dev/null 2>&1; then
    echo "FAIL: the installer's signature verifies under another certificate"
    failures=$((failures + 1))
  fi
  # The installer packs a signed copy; the program given stays as it was.
  if ! cmp -s "$PROGRAM" "$WORK/program.exe"; then
    echo "FAIL: signing changed the program given"
    failures=$((failures + 1))
  fi
fi

# takes VERSION FOUR-NUMBERS: the file's name and the version resource.
takes() {
  local version=$1 numbers=$2 setup
  rm -rf "$WORK/out"
  if ! setup=$("$MAKE" "$PROGRAM" "$version" "$WORK/out" 2>&1); then
    echo "FAIL: refused $version: $setup"
    failures=$((failures + 1))
    return
  fi
  if [ "$setup" != "$WORK/out/orvaneos-$version-windows-x86_64-setup.exe" ] || [ ! -s "$setup" ]; then
    echo "FAIL: $version: made '$setup'"
    failures=$((failures + 1))
    return
  fi
  local found
  found=$(python3 - "$setup" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO's signature
ms, ls = struct.unpack_from("<II", data, at + 16)  # dwProductVersionMS, LS
print(f"{ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}" if at >= 0 else "none")
PY
  )
  if [ "$found" != "$numbers" ]; then
    echo "FAIL: $version: the version resource says $found, not $numbers"
    failures=$((failures + 1))
  fi
}

takes 0.1.2 0.1.2.0
takes 1.2.3-rc.1 1.2.3.0
takes 65535.0.7+build.5 65535.0.7.0

if [ "$failures" -ne 0 ]; then
  echo "make-installer test: $failures failures"
  exit 1
fi
echo "make-installer test: passed"
