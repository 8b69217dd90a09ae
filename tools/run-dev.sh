#!/usr/bin/env bash
# Runs the dev build: the dev operator app on loopback, then the program. On a
# machine without a display it runs under Xvfb, opens the local windows and
# saves screenshots, then keeps running until Ctrl-C.
set -euo pipefail
BUILD=${1:?build folder}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT INT TERM

if ! (exec 3<>/dev/tcp/127.0.0.1/47801) 2>/dev/null; then
  python3 "$ROOT/tools/dev-operator/server.py" >/dev/null 2>&1 &
  PIDS+=($!)
fi

export WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER:-1}
if [ -z "${DISPLAY:-}" ]; then
  SHOTS="$BUILD/screenshots"
  mkdir -p "$SHOTS"
  exec 5< <(Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null)
  read -r NUM <&5
  export DISPLAY=":$NUM"
  openbox --sm-disable >/dev/null 2>&1 &
  PIDS+=($!)
  SOCK=$(mktemp -u /tmp/orvane-run-XXXXXX.sock)
  ORVANE_AUTOMATION_SOCKET=$SOCK "$BUILD/orvaneos" &
  APP=$!
  PIDS+=($APP)
  python3 - "$SOCK" "$SHOTS" <<'PY'
import json, os, socket, subprocess, sys, time
sock_path, shots = sys.argv[1], sys.argv[2]
for _ in range(200):
    if os.path.exists(sock_path): break
    time.sleep(0.05)
s = socket.socket(socket.AF_UNIX); s.connect(sock_path); f = s.makefile()
def ask(**r):
    s.sendall((json.dumps(r) + "\n").encode()); return json.loads(f.readline())
def shot(name):
    path = os.path.join(shots, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=False)
    print("screenshot:", path, flush=True)
time.sleep(3)
shot("main")
for cmd, label in (("ui_open_pim", "pim-local"), ("ui_open_brain", "brain"), ("ui_open_browser", "browser"), ("ui_open_terminal", "terminal")):
    ask(op="eval", label="main", script="return await window.__ORVANE__.invoke(%s)" % json.dumps(cmd))
    time.sleep(2.5)
    shot(label)
PY
  echo "OrvaneOS runs on the virtual display $DISPLAY; screenshots are in $SHOTS. Ctrl-C ends it."
  wait "$APP"
else
  "$BUILD/orvaneos"
fi
