#!/usr/bin/env bash
# Installs a built Debian package into a clean Debian 12 root with apt alone and
# starts the installed program there. The display, the window manager and the
# tray host run outside the root and share only the display socket, so the
# program has nothing but what its package's dependencies bring.
#   tests/package/clean_root.sh path/to/orvaneos_<version>_amd64.deb
#   tests/package/clean_root.sh --update-to NEWER.deb --serve-port PORT path/to/orvaneos_<version>_amd64.deb
# Exit status: 0 passed, 1 failed, 77 skipped (a "SKIPPED: <reason>" line says why).
#
# With --update-to, the installed package is a test package (tests/package/update_test.sh
# builds the pair): it reads its update manifest from http://127.0.0.1:PORT/t/updater/latest.json,
# trusts the key of tests/package/test-key and has the automation channel. Its
# local pages must draw every character they use with the root's fonts alone
# (tests/package/glyphs_in_root.py). polkit runs in the root; the installed
# program is offered NEWER.deb, first with a bad signature, then with its rights
# refused, then for real, and must come back as the newer version from
# /usr/bin/orvaneos (tests/package/update_in_root.py).
#
# Needs root (debootstrap, mounts, chroot). The minbase root and apt's downloads
# are kept in ${XDG_CACHE_HOME:-~/.cache}/orvaneos-test/<release>/ (or
# $ORVANE_TEST_CACHE/<release>/), so only the first run pays for them; every run
# installs into a fresh copy of the cached root.
set -euo pipefail

SKIP=77
RELEASE=bookworm
APP_ID=com.orvaneos.desktop
USER_NAME=tester
STARTED=$SECONDS

say() { echo "clean root: [$((SECONDS - STARTED)) s] $*"; }
fail() { echo "clean root: FAILED: $*" >&2; exit 1; }
skip() { echo "SKIPPED: clean-root install test: $*"; exit $SKIP; }

ARGS=("$@")
NEXT_DEB='' SERVE_PORT=''
while [ $# -gt 1 ]; do
  case "$1" in
    --update-to) NEXT_DEB=$(realpath "$2"); shift 2 ;;
    --serve-port) SERVE_PORT=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--update-to NEWER.deb --serve-port PORT] path/to/orvaneos_<version>_amd64.deb" >&2; exit 2; }
[ -f "$1" ] || fail "no package at $1"
DEB=$(realpath "$1")
if [ -n "$NEXT_DEB" ]; then
  [ -f "$NEXT_DEB" ] || fail "no package at $NEXT_DEB"
  [[ "$SERVE_PORT" =~ ^[0-9]+$ ]] || fail "--update-to needs --serve-port"
fi
REPO=$(cd "$(dirname "$0")/../.." && pwd)

# Every mount below is made in a private mount namespace: whatever happens to
# this script, none of them outlives it or shows outside.
if [ -z "${ORVANE_CLEAN_ROOT_NAMESPACE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root rights (debootstrap, mount, chroot); running as uid $(id -u)"
  for tool in debootstrap chroot unshare mount python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (./dev.sh setup installs it)"
  done
  for tool in Xvfb openbox trayer xdotool minisign; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (./dev.sh setup installs it)"
  done
  status=0
  unshare --mount --propagation private env ORVANE_CLEAN_ROOT_NAMESPACE=1 "$0" "${ARGS[@]}" || status=$?
  echo "clean root: the test took $((SECONDS - STARTED)) s in all, clean-up included"
  exit $status
fi

# The mirrors this machine's apt uses for the release, else Debian's own.
site_of() {
  apt-get indextargets --format '$(SITE) $(RELEASE) $(COMPONENT)' 2>/dev/null |
    awk -v r="$1" '$2 == r && $3 == "main" { print $1; exit }'
}
MIRROR=${ORVANE_DEBIAN_MIRROR:-$(site_of $RELEASE)}
MIRROR=${MIRROR:-http://deb.debian.org/debian}
SECURITY=${ORVANE_DEBIAN_SECURITY_MIRROR:-$(site_of $RELEASE-security)}
SECURITY=${SECURITY:-http://deb.debian.org/debian-security}

CACHE=${ORVANE_TEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvaneos-test}/$RELEASE
BASE=$CACHE/minbase.tar
ARCHIVES=$CACHE/archives
mkdir -p "$ARCHIVES/partial"

reachable() {
  python3 - "$1/dists/$RELEASE/Release" <<'EOF'
import sys, urllib.request
try:
    urllib.request.urlopen(sys.argv[1], timeout=20).read(1)
except Exception as e:
    print(e)
    sys.exit(1)
EOF
}
why=$(reachable "$MIRROR") || skip "no network to the package registry $MIRROR ($why)"

WORK=$(mktemp -d /var/tmp/orvaneos-clean-root.XXXXXX)
ROOT=$WORK/root
mkdir "$ROOT"
# The installed root takes about 1 GB; in memory, when there is plenty, it is
# unpacked faster and thrown away at once.
if [ "$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo)" -ge 8 ]; then
  mount -t tmpfs -o size=4g,mode=0755 orvaneos-clean-root "$ROOT"
fi
XVFB_PID='' WM_PID='' TRAY_PID='' APP_PID='' SERVER_PID=''

# Processes whose root directory is the clean root: the program and its helpers.
processes_in_root() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$ROOT" ] && echo "${p#/proc/}"
  done
  return 0
}

# Mount points strictly below a folder.
mounts_under() {
  awk -v r="$1" 'index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo
}

cleanup() {
  local status=$? pids pid
  set +e # every step below is tried, whatever the one before did
  pids=$(processes_in_root)
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  for pid in $SERVER_PID $TRAY_PID $WM_PID $XVFB_PID; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  # Deepest first; a busy one is detached lazily.
  unmount_all "$WORK"
  # Never delete through a mount: a bound /dev would lose the machine's device nodes.
  if [ -n "$(mounts_under "$WORK")" ]; then
    echo "clean root: still mounted under $WORK, left in place:" >&2
    mounts_under "$WORK" >&2
  else
    rm -rf "$WORK"
  fi
  exit $status
}
trap cleanup EXIT
trap 'echo "clean root: interrupted" >&2; exit 1' INT TERM

in_root() {
  chroot "$ROOT" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"
}

write_sources() {
  cat >"$1/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $MIRROR
Suites: $RELEASE $RELEASE-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $SECURITY
Suites: $RELEASE-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  rm -f "$1/etc/apt/sources.list"
}

# /proc, /dev and /sys of the machine, and apt's downloads in the cache rather
# than in the throw-away root.
mount_system() {
  mount -t proc proc "$ROOT/proc"
  mount --rbind /dev "$ROOT/dev"
  mount --make-rslave "$ROOT/dev"
  mount --rbind /sys "$ROOT/sys"
  mount --make-rslave "$ROOT/sys"
  mount --bind "$ARCHIVES" "$ROOT/var/cache/apt/archives"
}
unmount_all() {
  local m
  for m in $(mounts_under "$1" | sort -r); do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
}

# A minbase root with the release's updates, as a fresh Debian 12 install has them.
make_base() {
  say "making a minbase $RELEASE root from $MIRROR (once; cached in $CACHE)"
  if ! debootstrap --variant=minbase --cache-dir="$ARCHIVES" $RELEASE "$ROOT" "$MIRROR" >"$WORK/debootstrap.log" 2>&1; then
    tail -n 20 "$WORK/debootstrap.log" >&2
    fail "debootstrap could not make the root although $MIRROR answers (log above)"
  fi
  write_sources "$ROOT"
  mount_system
  in_root apt-get update -qq || fail "apt-get update in the new root failed"
  in_root apt-get -y -qq upgrade >/dev/null || fail "apt-get upgrade in the new root failed"
  unmount_all "$ROOT"
  [ -z "$(mounts_under "$ROOT")" ] || fail "still mounted under the new root: $(mounts_under "$ROOT")"
  root_ok || fail "debootstrap left no usable root"
  # Written aside and renamed: a run cut short, or a second one making it at
  # the same time, never leaves a partial root in the cache.
  tar --numeric-owner -C "$ROOT" -cf "$BASE.$$" .
  mv "$BASE.$$" "$BASE"
  find "$ROOT" -xdev -mindepth 1 -delete
}

root_ok() { [ -x "$ROOT/usr/bin/apt-get" ] && [ -d "$ROOT/etc/dpkg/dpkg.cfg.d" ]; }
[ -f "$BASE" ] || make_base
tar --numeric-owner -C "$ROOT" -xpf "$BASE" || true
if ! root_ok; then
  say "the cached root $BASE is unusable: making it again"
  find "$ROOT" -xdev -mindepth 1 -delete
  make_base
  tar --numeric-owner -C "$ROOT" -xpf "$BASE"
fi
# The root is thrown away after the run: dpkg need not sync every file it unpacks.
echo force-unsafe-io >"$ROOT/etc/dpkg/dpkg.cfg.d/unsafe-io"
say "fresh copy of the cached root"

mount_system
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"

installed() { in_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

in_root apt-get update -qq || skip "apt-get update in the root could not reach $MIRROR / $SECURITY"
for p in orvaneos libwebkit2gtk-4.1-0 libgtk-3-0; do
  ! installed "$p" || fail "the clean root already has $p"
done
BEFORE=$(in_root dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }')

cp "$DEB" "$ROOT/tmp/"
say "apt-get install --no-install-recommends /tmp/$(basename "$DEB")"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$DEB")" >"$WORK/apt.log" 2>&1 || {
  tail -n 30 "$WORK/apt.log" >&2
  fail "apt-get could not install the package (log above)"
}
grep -E '^(Need to get|After this operation)' "$WORK/apt.log" | sed 's/^/  apt: /' || true
# Downloads the mirror no longer offers leave the cache.
in_root apt-get autoclean -qq >/dev/null || true
say "installed"

# apt itself must have pulled in every dependency: each clause of Depends has
# an alternative that the clean root had already or that apt installed as an
# automatic dependency, and the package is the one thing asked for by hand.
installed orvaneos || fail "orvaneos is not installed"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
auto=$(in_root apt-mark showauto)
manual=$(in_root apt-mark showmanual)
grep -qx orvaneos <<<"$manual" || fail "orvaneos is not marked as installed by hand"
IFS=',' read -ra clauses <<<"$DEPENDS"
for clause in "${clauses[@]}"; do
  ok=''
  IFS='|' read -ra alternatives <<<"$clause"
  for alt in "${alternatives[@]}"; do
    name=$(awk '{ print $1 }' <<<"$alt")
    name=${name%%:*}
    if installed "$name" && { grep -qx "$name" <<<"$BEFORE" || grep -qx "$name" <<<"$auto"; }; then
      ok=1
      break
    fi
  done
  [ -n "$ok" ] || fail "dependency '${clause# }' was not installed by apt"
done
installed libwebkit2gtk-4.1-0 && grep -qx libwebkit2gtk-4.1-0 <<<"$auto" ||
  fail "libwebkit2gtk-4.1-0 was not installed automatically"
say "apt resolved Depends: ${#clauses[@]} clauses, $(wc -l <<<"$auto") packages installed automatically"

APP_ENV=()
if [ -n "$NEXT_DEB" ]; then
  # What a desktop has for the package's Recommends: pkexec, and polkit's
  # daemon on a system bus of the root's own.
  in_root apt-get install -y -q --no-install-recommends pkexec >"$WORK/apt-pkexec.log" 2>&1 || {
    tail -n 30 "$WORK/apt-pkexec.log" >&2
    fail "apt-get could not install pkexec"
  }
  in_root mkdir -p /run/dbus
  in_root dbus-daemon --system --fork || fail "the root's system bus did not start"
  setsid chroot "$ROOT" /usr/lib/polkit-1/polkitd --no-debug >"$WORK/polkitd.log" 2>&1 </dev/null &
  for _ in $(seq 100); do
    in_root pkaction --action-id com.orvaneos.desktop.install-update >/dev/null 2>&1 && break
    sleep 0.2
  done
  in_root pkaction --action-id com.orvaneos.desktop.install-update >/dev/null 2>&1 ||
    { cat "$WORK/polkitd.log" >&2; fail "polkit does not know the package's action com.orvaneos.desktop.install-update"; }
  say "pkexec installed; polkit runs in the root and knows the package's action"
  # The update server: the dev operator app, which the main window loads too,
  # serves the manifest and the package under /t/.
  mkdir -p "$WORK/serve"
  python3 "$REPO/tools/dev-operator/server.py" --port "$SERVE_PORT" --extra "$WORK/serve" >"$WORK/server.log" 2>&1 &
  SERVER_PID=$!
  APP_ENV=(ORVANE_AUTOMATION_SOCKET=/tmp/orvane-automation.sock)
fi

# A desktop outside the root: Xvfb, a window manager and a tray host.
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || fail "Xvfb did not start"
DISPLAY=:$(head -n1 "$WORK/display")
export DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
WM_PID=$!
trayer --edge top --align right --widthtype pixel --width 64 --height 24 --transparent false >/dev/null 2>&1 &
TRAY_PID=$!
mkdir -p "$ROOT/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$ROOT/tmp/.X11-unix"

# A desktop user of the root, with no session bus: the program must manage without one.
in_root useradd --create-home --shell /bin/bash "$USER_NAME"
uid=$(in_root id -u "$USER_NAME")
HOME_IN_ROOT=/home/$USER_NAME
install -d -m 0700 -o "$uid" -g "$uid" "$ROOT/run/user/$uid"
sleep 0.5 # the tray host takes its selection before the program asks for it, as on a desktop
setsid chroot --userspec="$USER_NAME:$USER_NAME" "$ROOT" /usr/bin/env -i \
  PATH=/usr/local/bin:/usr/bin:/bin HOME="$HOME_IN_ROOT" USER="$USER_NAME" LOGNAME="$USER_NAME" SHELL=/bin/bash \
  LANG=C.UTF-8 DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="/run/user/$uid" "${APP_ENV[@]}" \
  /usr/bin/orvaneos >"$WORK/app.out" 2>&1 </dev/null &
APP_PID=$!

show_output() { echo "--- program output ---" >&2; tail -n 40 "$WORK/app.out" >&2; }
wait_for() { # seconds, description, command...
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    kill -0 "$APP_PID" 2>/dev/null || { show_output; fail "the program ended while waiting for $what"; }
    [ $SECONDS -lt $deadline ] || { show_output; fail "no $what after waiting"; }
    sleep 0.5
  done
}
search() { xdotool search "$@" 2>/dev/null | sort; }
# The program's visible windows: of its own process, with the class the
# installed desktop entry names, so the desktop groups them under its icon.
DESKTOP_FILE=$ROOT/usr/share/applications/$APP_ID.desktop
WM_CLASS=$(sed -n 's/^StartupWMClass=//p' "$DESKTOP_FILE" 2>/dev/null)
[ -n "$WM_CLASS" ] || fail "the installed desktop entry /usr/share/applications/$APP_ID.desktop names no StartupWMClass"
CLASS_RE="^${WM_CLASS//./\\.}\$"
app_windows() { comm -12 <(search --onlyvisible --pid "$APP_PID") <(search --onlyvisible --class "$CLASS_RE"); }
main_window() { comm -12 <(app_windows) <(search --onlyvisible --name '^OrvaneOS$') | grep -q .; }
# The tray icon is shown only once a tray host embeds it: trayer sits at the
# top right of the 1600-pixel-wide screen.
tray_icon() {
  local xid X Y
  for xid in $(comm -12 <(search --onlyvisible --pid "$APP_PID") <(search --onlyvisible --classname '^main-tray$')); do
    eval "$(xdotool getwindowgeometry --shell "$xid" | grep -E '^[XY]=')"
    [ "$X" -ge 1500 ] && [ "$Y" -lt 30 ] && return 0
  done
  return 1
}
LOG_DIR=$ROOT$HOME_IN_ROOT/.local/share/$APP_ID/logs
log_written() { compgen -G "$LOG_DIR/*.log" >/dev/null && [ -n "$(find "$LOG_DIR" -name '*.log' -size +0c)" ]; }

wait_for 120 "main window (class $WM_CLASS, title OrvaneOS)" main_window
wait_for 30 "tray icon embedded in the tray host" tray_icon
wait_for 30 "log file in ~/.local/share/$APP_ID/logs" log_written

exe=$(readlink "/proc/$APP_PID/exe")
[ "$exe" = "$ROOT/usr/bin/orvaneos" ] || fail "the running program is $exe, not the root's /usr/bin/orvaneos"
say "program runs from /usr/bin/orvaneos in the root: $(app_windows | wc -l) visible window(s), tray icon, log:"
for f in "$LOG_DIR"/*.log; do
  stat -c '  %a %s bytes %n' "$f" | sed "s#$ROOT##"
  [ "$(stat -c %u "$f")" = "$uid" ] || fail "$f is not the user's"
  sed 's/^/    /' "$f" | head -n 5
done

if [ -n "$NEXT_DEB" ]; then
  # The test package's automation channel reaches the pages: each must draw
  # every character it uses with the fonts the package's dependencies brought.
  python3 "$REPO/tests/package/glyphs_in_root.py" --root "$ROOT" --socket "$ROOT/tmp/orvane-automation.sock" ||
    { show_output; fail "the installed pages leave characters undrawn (above)"; }
  say "the installed pages draw every character they use"
  minisign -G -W -p "$WORK/stranger.pub" -s "$WORK/stranger.key" >/dev/null
  update_started=$SECONDS
  python3 "$REPO/tests/package/update_in_root.py" --root "$ROOT" --pid "$APP_PID" \
    --socket "$ROOT/tmp/orvane-automation.sock" --serve "$WORK/serve" --base "http://127.0.0.1:$SERVE_PORT/t" \
    --next-deb "$NEXT_DEB" --key "$REPO/tests/package/test-key/update-test.key" --stranger-key "$WORK/stranger.key" \
    --log-dir "$LOG_DIR" --current "$(dpkg-deb -f "$DEB" Version)" --next "$(dpkg-deb -f "$NEXT_DEB" Version)" ||
    { show_output; fail "the update of the installed copy (above)"; }
  say "update of the installed copy passed in $((SECONDS - update_started)) s"
fi

kill -TERM "$APP_PID"
for _ in $(seq 20); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.5; done

if [ -n "$NEXT_DEB" ]; then
  # A purge takes the update helper's work folder with it.
  [ -d "$ROOT/var/cache/orvaneos" ] || fail "the update left no /var/cache/orvaneos"
  in_root apt-get purge -y -q orvaneos >"$WORK/apt-purge.log" 2>&1 || { tail -n 20 "$WORK/apt-purge.log" >&2; fail "apt-get purge orvaneos failed"; }
  [ ! -e "$ROOT/var/cache/orvaneos" ] || fail "/var/cache/orvaneos is left after a purge"
  [ ! -e "$ROOT/usr/libexec/orvaneos" ] || fail "/usr/libexec/orvaneos is left after a purge"
  say "purged: no trace of the update helper left"
fi

size=$(stat -c %s "$DEB")
say "package $(basename "$DEB"): $((size / 1024)) KiB, Installed-Size $(dpkg-deb -f "$DEB" Installed-Size) KiB"
say "Depends: $DEPENDS"
say "passed in $((SECONDS - STARTED)) s"
