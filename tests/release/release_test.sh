#!/usr/bin/env bash
# A whole signed release made with a throwaway key pair: tools/release.sh builds
# the release configuration with test settings, packages and signs it; then
# minisign verifies both signatures, and our own updater reads latest.json from
# a loopback server, offers the release to an older version and downloads and
# verifies each artefact with the public key.
#   tests/release/release_test.sh <release build folder> <release_manifest_check>
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$1
CHECK=$2
WORK=$(mktemp -d)
server=''
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "release test: $*" >&2; exit 1; }

mkdir "$WORK/maker" "$WORK/stranger" "$WORK/out"
minisign -G -W -p "$WORK/maker/key.pub" -s "$WORK/maker/key.sec" >/dev/null
minisign -G -W -p "$WORK/stranger/key.pub" -s "$WORK/stranger/key.sec" >/dev/null
printf 'Faster start.\n"Quoted" notes — with a dash.\n' >"$WORK/notes.txt"

# The download server: the output folder on loopback, on a port the system picks.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$WORK/out" >"$WORK/server.log" 2>&1 &
server=$!
port=''
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$WORK/server.log")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || fail "the download server did not start: $(cat "$WORK/server.log")"
  sleep 0.1
done
[ -n "$port" ] || fail "the download server did not report its port"
base=http://127.0.0.1:$port/downloads

# The release build wants https for the addresses it compiles in; loopback ones
# are enough to build (nothing here connects to them).
operator=https://127.0.0.1:47999/
mkdir "$WORK/out/downloads"
"$ROOT/tools/release.sh" \
  --secret-key "$WORK/maker/key.sec" --public-key "$WORK/maker/key.pub" \
  --operator-url "$operator" --update-endpoint "${operator}updater/latest.json" \
  --mcp-endpoint "${operator}mcp" --download-base "$base" --allow-loopback-http \
  --notes-file "$WORK/notes.txt" --build-dir "$BUILD_DIR" --out "$WORK/out/downloads"

out=$WORK/out/downloads
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")
exe=orvaneos-$version-linux-x86_64
deb=orvaneos_${version}_amd64.deb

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

# (a) Both signatures hold under the public key, and only under it; the trusted
# comment names the file and the version.
for name in "$exe" "$deb"; do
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
python3 - "$out/latest.json" "$version" "$WORK/notes.txt" "$base" "$exe" "$deb" <<'PY'
import base64, json, re, sys
path, version, notes_file, base, exe, deb = sys.argv[1:]
m = json.load(open(path, encoding="utf-8"))
notes = open(notes_file, encoding="utf-8").read().rstrip("\n")
assert m["version"] == version, m["version"]
assert m["notes"] == notes, m["notes"]
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", m["pub_date"]), m["pub_date"]
assert sorted(m["platforms"]) == ["linux-x86_64", "linux-x86_64-deb"], m["platforms"]
out = path.rsplit("/", 1)[0]
for platform, name in (("linux-x86_64", exe), ("linux-x86_64-deb", deb)):
    entry = m["platforms"][platform]
    assert entry["url"] == f"{base}/{name}", entry["url"]
    assert base64.b64decode(entry["signature"]) == open(f"{out}/{name}.minisig", "rb").read(), platform
PY

# (b) Our updater accepts the manifest: it offers the release to an older
# version, and each download verifies with the public key.
manifest=$base/latest.json
notes_json=$(python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1]).read().rstrip("\n"), ensure_ascii=False))' "$WORK/notes.txt")
for pair in linux-x86_64:"$exe" linux-x86_64-deb:"$deb"; do
  platform=${pair%%:*} name=${pair#*:}
  answer=$("$CHECK" "$manifest" "$pubkey" 0.0.1 "$platform") || fail "the updater refuses the $platform release"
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
if answer=$("$CHECK" "$manifest" "$(base64 -w0 "$WORK/stranger/key.pub")" 0.0.1 linux-x86_64 2>"$WORK/refused"); then
  fail "the download verified under another key: $answer"
fi
grep -q "signature was made with another key" "$WORK/refused" || fail "unexpected refusal: $(cat "$WORK/refused")"
echo "release test: passed"
