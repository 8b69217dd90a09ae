#!/usr/bin/env bash
# Authenticode-signs a Windows program in place with osslsigncode (SHA-256):
#
#   tools/windows/codesign.sh [--timestamp-url URL] [--description TEXT] CERT PASSWORD_FILE FILE
#
# CERT is a PKCS#12 file (certificate and private key), PASSWORD_FILE the file
# that holds its password (its first line); the password never reaches a
# command line. With --timestamp-url the signature gets an RFC 3161 time stamp
# from that server, so it stays valid after the certificate expires.
# --description is the name Windows shows for the signed program.
# make-installer.sh signs the program, the uninstaller and the installer with it.
set -euo pipefail

fail() {
  echo "codesign: $*" >&2
  exit 1
}
usage() {
  echo "usage: $(sed -n '4p' "$0" | sed 's/^# *//')" >&2
  exit 2
}

timestamp_url=
description=
while [ $# -gt 0 ]; do
  case "$1" in
    --timestamp-url | --description)
      [ $# -ge 2 ] || usage
      if [ "$1" = --timestamp-url ]; then timestamp_url=$2; else description=$2; fi
      shift 2
      ;;
    --*) usage ;;
    *) break ;;
  esac
done
[ $# -eq 3 ] || usage
cert=$1 password_file=$2 file=$3

command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (./dev.sh setup installs it)"
[ -f "$cert" ] && [ -r "$cert" ] || fail "no readable certificate file $cert"
[ -f "$password_file" ] && [ -r "$password_file" ] || fail "no readable password file $password_file"
[ -f "$file" ] || fail "no file to sign at $file"

args=(sign -pkcs12 "$cert" -readpass "$password_file" -h sha256)
[ -z "$description" ] || args+=(-n "$description")
[ -z "$timestamp_url" ] || args+=(-ts "$timestamp_url")
# osslsigncode writes a new file; the signed copy replaces the original only
# once it is complete.
signed="$file.signing"
rm -f "$signed"
if ! osslsigncode "${args[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
  cat "$signed.log" >&2
  rm -f "$signed" "$signed.log"
  fail "osslsigncode could not sign $file"
fi
rm -f "$signed.log"
mv -f "$signed" "$file"
