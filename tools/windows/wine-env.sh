#!/usr/bin/env bash
# Wine for the Windows build's tests: one Wine prefix per build tree
# (<build>/wine-prefix), the same settings for every start, and a wineserver
# kept running for a test run (a start then costs about 0.15 s instead of 0.9 s).
#
#   tools/windows/wine-env.sh prepare BUILD   checks that Wine can run here, makes the
#                                             prefix once and starts a persistent wineserver;
#                                             where Wine cannot run it says why and exits 77
#   tools/windows/wine-env.sh run BUILD PROGRAM [ARG...]
#                                             PROGRAM under Wine in that prefix (the CMake
#                                             emulator of the cross-built tests)
#   tools/windows/wine-env.sh stop BUILD      ends the prefix's wineserver
#   . tools/windows/wine-env.sh BUILD         sets the Wine variables in the current shell

wine_variables() {
  export WINEPREFIX="$1/wine-prefix"
  export WINEARCH=win64
  # No debug channels; no offers to install Mono and Gecko (nothing of ours
  # needs .NET or Wine's HTML engine).
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  [ $# -eq 1 ] || {
    echo "usage: . tools/windows/wine-env.sh BUILD" >&2
    return 2
  }
  wine_variables "$(realpath -m "$1")"
  return 0
fi
set -euo pipefail

say() { echo "wine-env: $*" >&2; }

# Why Wine cannot run on this machine; nothing when it can.
unable_reason() {
  local arch
  arch=$(uname -m)
  if [ "$arch" != x86_64 ]; then
    echo "this machine is $arch; the Windows build's tests need an x86-64 machine for Wine"
  elif ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    echo "wine is not installed (./dev.sh setup installs wine and wine64)"
  fi
}

# Makes the prefix once. Parallel first starts wait for the one that makes it.
ensure_prefix() {
  local ready=$WINEPREFIX/.orvane-ready
  [ -f "$ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 8>"$WINEPREFIX.lock"
  flock 8
  if [ ! -f "$ready" ]; then
    say "making the Wine prefix $WINEPREFIX"
    local start=$SECONDS log
    log=$(mktemp)
    if ! wineboot -i >"$log" 2>&1 8>&-; then
      cat "$log" >&2
      rm -f "$log"
      say "wineboot -i failed"
      exit 1
    fi
    rm -f "$log"
    # The registry is written when the server that wineboot started ends.
    wineserver -w 8>&-
    touch "$ready"
    say "prefix made in $((SECONDS - start)) s"
  fi
  exec 8>&-
}

# Starts a wineserver for the prefix unless one runs ($1: its persistence
# option). The first program a new server runs starts Wine's system
# processes (services.exe, winedevice.exe...), which live as long as the
# server and keep that program's standard output open: CTest would then wait
# for the test's output to end until the test's time-out. They start here,
# from a program that has no output, before any test runs.
start_server() {
  exec 7>"$WINEPREFIX.server-lock"
  flock 7
  if wineserver "$1" </dev/null >/dev/null 2>&1 7>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 7>&- || true
    started=true
  else
    started=false
  fi
  exec 7>&-
}

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 2 ] || usage
cmd=$1
build=$(realpath -m "$2")
shift 2
wine_variables "$build"

case "$cmd" in
  prepare)
    reason=$(unable_reason)
    if [ -n "$reason" ]; then
      echo "SKIPPED: Windows tests under Wine: $reason" >&2
      exit 77
    fi
    ensure_prefix
    # Persistent until "stop". A server that runs already for the prefix
    # (an earlier prepare) stays as it is.
    start_server -p
    if ! $started; then say "a wineserver runs already for $WINEPREFIX"; fi
    ;;
  run)
    [ $# -ge 1 ] || usage
    reason=$(unable_reason)
    if [ -n "$reason" ]; then
      say "cannot run $1: $reason"
      exit 1
    fi
    ensure_prefix
    # Without a prepared server, one that outlives a test by a minute, so
    # that the next test finds it.
    start_server -p60
    exec wine "$@"
    ;;
  stop)
    if [ -d "$WINEPREFIX" ] && command -v wineserver >/dev/null; then wineserver -k 2>/dev/null || true; fi
    ;;
  *) usage ;;
esac
