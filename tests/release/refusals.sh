#!/usr/bin/env bash
# tools/release.sh refuses bad settings, missing files and mismatched keys with
# a clear message, before it configures or builds anything.
#   tests/release/refusals.sh
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/maker" "$WORK/stranger"
minisign -G -W -p "$WORK/maker/key.pub" -s "$WORK/maker/key.sec" >/dev/null
minisign -G -W -p "$WORK/stranger/key.pub" -s "$WORK/stranger/key.sec" >/dev/null
# The placeholder public key the build uses unless told otherwise.
sed -n '/^set(ORVANE_UPDATE_PUBKEY/{n;s/^ *"\([A-Za-z0-9+\/=]*\)".*/\1/p}' "$ROOT/CMakeLists.txt" | base64 -d >"$WORK/placeholder.pub"
printf 'Notes.\n' >"$WORK/notes.txt"

# A complete, valid set of options; a case changes one ("set --opt value"),
# drops one ("drop --opt") or adds options after those.
declare -A base=(
  [--secret-key]=$WORK/maker/key.sec
  [--public-key]=$WORK/maker/key.pub
  [--operator-url]=https://operator.test/
  [--update-endpoint]=https://updates.test/updater/latest.json
  [--mcp-endpoint]=https://operator.test/mcp
  [--download-base]=https://downloads.test/orvaneos
)

failures=0
# refuses "<expected message part>" [set OPT VALUE | drop OPT]... [more options]
refuses() {
  local expected=$1 what="${*:2}"
  shift
  declare -A opts
  local key
  for key in "${!base[@]}"; do opts[$key]=${base[$key]}; done
  while [ $# -gt 0 ]; do
    case "$1" in
      set) opts[$2]=$3; shift 3 ;;
      drop) unset "opts[$2]"; shift 2 ;;
      *) break ;;
    esac
  done
  local args=()
  for key in "${!opts[@]}"; do args+=("$key" "${opts[$key]}"); done
  local build=$WORK/build-$RANDOM
  local rc=0
  "$ROOT/tools/release.sh" "${args[@]}" "$@" --build-dir "$build" >"$WORK/out" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "FAIL [$what]: accepted"; failures=$((failures + 1))
  elif ! grep -qF -- "$expected" "$WORK/out"; then
    echo "FAIL [$what]: message lacks \"$expected\":"; cat "$WORK/out"; failures=$((failures + 1))
  elif [ -e "$build" ]; then
    echo "FAIL [$what]: refused only after making the build folder"; failures=$((failures + 1))
  else
    echo "ok   [$what]: $(tail -n1 "$WORK/out")"
  fi
}

# Missing options and files.
refuses "--secret-key is required" drop --secret-key
refuses "--public-key is required" drop --public-key
refuses "--operator-url is required" drop --operator-url
refuses "--update-endpoint is required" drop --update-endpoint
refuses "--mcp-endpoint is required" drop --mcp-endpoint
refuses "--download-base is required" drop --download-base
refuses "--secret-key: no readable file" set --secret-key "$WORK/absent.sec"
refuses "--public-key: no readable file" set --public-key "$WORK/absent.pub"
refuses "--notes-file: no readable file" --notes-file "$WORK/absent.txt"
refuses "not both" --notes-file "$WORK/notes.txt" --notes "Other notes."
refuses "unknown option: --operator" --operator https://operator.test/
refuses "--jobs must be a positive number" --jobs 0

# The build's placeholder settings.
refuses "--operator-url is a placeholder address" set --operator-url https://app.orvaneos.example/
refuses "--update-endpoint is a placeholder address" \
  set --update-endpoint https://updates.orvaneos.example/updater/latest.json
refuses "--mcp-endpoint is a placeholder address" set --mcp-endpoint https://APP.OrvaneOS.example:443/mcp
refuses "--download-base is a placeholder address" set --download-base https://orvaneos.example/dl
refuses "--homepage is a placeholder address" --homepage https://orvaneos.example/
refuses "--public-key is the built-in placeholder key" set --public-key "$WORK/placeholder.pub"
refuses "--public-key is the update test key" set --public-key "$ROOT/tests/package/test-key/update-test.pub" \
  set --secret-key "$ROOT/tests/package/test-key/update-test.key"

# Addresses that are not https.
refuses "--operator-url must be an https address" set --operator-url http://127.0.0.1:47801/
refuses "--update-endpoint must be an https address" set --update-endpoint http://updates.test/updater/latest.json
refuses "--mcp-endpoint must be an https address" set --mcp-endpoint ftp://operator.test/mcp
refuses "--download-base must be an https address" set --download-base http://127.0.0.1:8000/
refuses "--download-base must be an https address" set --download-base http://downloads.test/ --allow-loopback-http
refuses "--operator-url must be an https address" set --operator-url http://127.0.0.1:47801/ --allow-loopback-http
refuses "--operator-url is not an address" set --operator-url operator.test
refuses "--operator-url must end in /" set --operator-url https://operator.test

# Keys that do not belong together.
refuses "does not match --secret-key" set --public-key "$WORK/stranger/key.pub"
refuses "cannot sign with --secret-key" set --secret-key "$WORK/maker/key.pub"

# Code-signing certificates. cert NAME DAYS EXTENSIONS...: a self-signed
# certificate valid for DAYS (negative: expired) in NAME.p12, whose password
# is in NAME.pass; with -nokey the PKCS#12 file holds the certificate alone.
cert() {
  local name=$1 days=$2 nokey=''
  shift 2
  if [ "${1:-}" = -nokey ]; then nokey=-nokeys; shift; fi
  local ext=()
  for e in "$@"; do ext+=(-addext "$e"); done
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=OrvaneOS refusals $name" -keyout "$WORK/$name.key" \
    -out "$WORK/$name.csr" "${ext[@]}" 2>/dev/null
  openssl x509 -req -in "$WORK/$name.csr" -signkey "$WORK/$name.key" -days "$days" -copy_extensions copyall \
    -out "$WORK/$name.pem" 2>/dev/null
  printf 'the %s password\n' "$name" >"$WORK/$name.pass"
  openssl pkcs12 -export $nokey -inkey "$WORK/$name.key" -in "$WORK/$name.pem" -out "$WORK/$name.p12" \
    -passout "file:$WORK/$name.pass"
}
cert signer 2 extendedKeyUsage=codeSigning
cert expired -1 extendedKeyUsage=codeSigning
cert server 2 extendedKeyUsage=serverAuth
cert keyless 2 -nokey extendedKeyUsage=codeSigning
printf 'not the password\n' >"$WORK/wrong.pass"
signer=(--codesign-cert "$WORK/signer.p12")
refuses "--codesign-cert needs its password" "${signer[@]}"
refuses "not both" "${signer[@]}" --codesign-password-file "$WORK/signer.pass" --codesign-password-env HOME
refuses "--codesign-cert: no readable file" --codesign-cert "$WORK/absent.p12" --codesign-password-file "$WORK/signer.pass"
refuses "--codesign-password-file: no readable file" "${signer[@]}" --codesign-password-file "$WORK/absent.pass"
refuses "--codesign-password-env: ORVANE_UNSET_PASSWORD is not set" "${signer[@]}" \
  --codesign-password-env ORVANE_UNSET_PASSWORD
refuses "--codesign-password-env takes the name of an environment variable" "${signer[@]}" \
  --codesign-password-env 'the password'
refuses "--codesign-password-file needs --codesign-cert" --codesign-password-file "$WORK/signer.pass"
refuses "--timestamp-url needs --codesign-cert" --timestamp-url http://timestamp.test/
refuses "--timestamp-url must be an http or https address" "${signer[@]}" \
  --codesign-password-file "$WORK/signer.pass" --timestamp-url timestamp.test
refuses "cannot be opened with its password" "${signer[@]}" --codesign-password-file "$WORK/wrong.pass"
refuses "has expired" --codesign-cert "$WORK/expired.p12" --codesign-password-file "$WORK/expired.pass"
refuses "is not a code-signing certificate (TLS Web Server Authentication" \
  --codesign-cert "$WORK/server.p12" --codesign-password-file "$WORK/server.pass"
refuses "holds no private key" --codesign-cert "$WORK/keyless.p12" --codesign-password-file "$WORK/keyless.pass"
# The password given in the environment is checked the same way.
ORVANE_TEST_PASSWORD='not the password' refuses "cannot be opened with its password" "${signer[@]}" \
  --codesign-password-env ORVANE_TEST_PASSWORD

[ "$failures" -eq 0 ] || { echo "$failures refusal case(s) failed"; exit 1; }
echo "release refusals: all passed"
