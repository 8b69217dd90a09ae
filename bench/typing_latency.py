#!/usr/bin/env python3
"""Typing latency: keys typed into the real terminal window through the X
server, from the key's sending to the echoed character drawn by the emulator.

Runs the real program under a private Xvfb (tests/e2e/orvane.py), opens the
terminal window and starts `cat > /dev/null` in its shell, so the terminal
driver echoes every key. Keys are sent one at a time with xdotool's library
(libxdo, the XTEST extension: the same path as the xdotool command, without a
process start per key), --interval milliseconds apart on average (80 by
default: 12.5 keys a second, a fast typist) with +-25% jitter, so they do not
fall into step with the frames. The engine hands the page one key event at a
time, each once the page has taken the one before, so keys sent faster than a
busy page takes them queue up in front of it: the figures are for typing, not
for a key-repeat storm.

What one sample is, per key (all on the wall clock of this machine):
  sent   - just before libxdo sends the key press to the X server;
  page   - the page's keydown handler (X server -> UI process -> web process);
  drawn  - the emulator's first render (onRender, in its animation frame)
           after the write that holds the echoed character was parsed: the key
           went to the shell as term_write, the terminal echoed it, the
           reader sent it back as terminal://data and the emulator parsed it.
The latency is drawn - sent, the whole path but the compositor's last copy to
the screen. Echoes are told apart from other output by their letters: the
background printer writes digits and punctuation only.

Beside it, in the same page and run, the engine's bare frame interval: the
time between animation frames of a requestAnimationFrame loop that does
nothing. Two runs: idle, and while a program in the same terminal prints
--rate MB/s (5 by default) in the background.

Usage: typing_latency.py [--binary build/orvaneos] [--port N] [--keys 500] [--rate 5] [--interval 80]
"""
import argparse
import ctypes
import os
import random
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

from bench_port import take_port_option  # noqa: E402

take_port_option()

import orvane  # noqa: E402
from orvane import DevOperator, Display, wait_until  # noqa: E402
from bench_terminal import open_terminal, start_with_plain_shell  # noqa: E402

LETTERS = "abcdefghijklmnopqrstuvwxyz"
LINE = 60  # keys per line before a Return

# Paces its output to a rate in bytes per second: lines of digits and
# punctuation, never a letter, written in pieces every 5 ms.
PRINTER = r"""
import os, sys, time
rate = float(sys.argv[1])
line = b"0123456789 .:-+=/ 9876543210 ,;_#%*[] 0123456789 ().!?@<> 0123456789\r\n"
block = line * 256
start = time.monotonic()
sent = 0
while True:
    due = int((time.monotonic() - start) * rate)
    while sent < due:
        n = min(len(block), due - sent)
        os.write(1, block[:n])
        sent += n
    time.sleep(0.005)
"""

# Runs in the terminal page: notes every keydown, every letter the emulator
# is given (the echoes) with the time its write was parsed, and the first
# render after each parse; and the animation-frame intervals of a loop that
# does nothing else.
HOOK_JS = """
  const wall = () => performance.timeOrigin + performance.now();
  const s = window.__typing = {keys: [], parsed: [], drawn: [], frames: [], other: 0, on: false};
  document.addEventListener('keydown', (e) => {
    if (s.on && e.key.length === 1 && e.key >= 'a' && e.key <= 'z') s.keys.push(wall());
  }, true);
  let waiting = 0;  // letters parsed and not yet drawn
  let hooked = false;
  const write = Terminal.prototype.write;
  Terminal.prototype.write = function (data, callback) {
    if (!hooked) {
      hooked = true;
      this.onRender(() => {
        if (!waiting) return;
        const now = wall();
        for (; waiting > 0; waiting--) s.drawn.push(now);
      });
    }
    let letters = 0;
    if (s.on && typeof data !== 'string') {
      for (let i = 0; i < data.length; i++) if (data[i] >= 97 && data[i] <= 122) letters++;
      s.other += data.length - letters;
    }
    if (!letters) return write.call(this, data, callback);
    return write.call(this, data, () => {
      const now = wall();
      for (let i = 0; i < letters; i++) s.parsed.push(now);
      waiting += letters;
      if (callback) callback();
    });
  };
  let last = 0;
  const frame = (t) => {
    if (s.on && last) s.frames.push(t - last);
    last = t;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return null;
"""


class Keyboard:
    """Key presses through libxdo (XTEST), on the focused window."""

    def __init__(self, display_name):
        self.lib = ctypes.CDLL("libxdo.so.3")
        self.lib.xdo_new.restype = ctypes.c_void_p
        self.lib.xdo_new.argtypes = [ctypes.c_char_p]
        self.lib.xdo_send_keysequence_window.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p,
                                                         ctypes.c_uint]
        self.lib.xdo_free.argtypes = [ctypes.c_void_p]
        self.xdo = self.lib.xdo_new(display_name.encode())
        if not self.xdo:
            sys.exit("libxdo could not open the display")

    def key(self, name):
        # 0: the focused window; no delay between press and release.
        self.lib.xdo_send_keysequence_window(self.xdo, 0, name.encode(), 0)

    def close(self):
        self.lib.xdo_free(self.xdo)


def percentile(values, q):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def run(app, keyboard, keys, interval, label):
    """Types `keys` letters, a Return after every LINE; returns the samples."""
    app.eval("terminal", "Object.assign(window.__typing, {keys: [], parsed: [], drawn: [], frames: [],"
                         " other: 0, on: true}); return null")
    start = time.time()
    sent = []
    rng = random.Random(7)
    for i in range(keys):
        sent.append(time.time() * 1000)
        keyboard.key(LETTERS[i % len(LETTERS)])
        time.sleep(rng.uniform(0.75 * interval, 1.25 * interval))
        if (i + 1) % LINE == 0:
            keyboard.key("Return")
            time.sleep(0.03)
    # A key whose echo is not drawn within a minute counts as a minute.
    deadline = time.monotonic() + 60
    while app.eval("terminal", "return window.__typing.drawn.length") < keys and time.monotonic() < deadline:
        time.sleep(0.1)
    seconds = time.time() - start
    s = app.eval("terminal", "window.__typing.on = false; return window.__typing")
    if len(s["keys"]) < keys:
        # The engine hands a window one key event at a time, each once the
        # page has taken the one before: a page too busy to take them lets
        # them queue up in front of it.
        print(f"{label}: only {len(s['keys'])} of {keys} keys reached the page within 60 s of the last;"
              f" the rest count as a minute")
        s["keys"] += [sent[-1] + 60000] * (keys - len(s["keys"]))
    missing = keys - len(s["drawn"])
    if missing > 0:
        print(f"{label}: {missing} of {keys} echoes NOT DRAWN within 60 s of the last key")
        s["drawn"] += [sent[-1] + 60000] * missing
        s["parsed"] += [sent[-1] + 60000] * (keys - len(s["parsed"]))
    whole = [d - t for d, t in zip(s["drawn"], sent)]
    upstream = [k - t for k, t in zip(s["keys"], sent)]
    in_page = [d - k for d, k in zip(s["drawn"], s["keys"])]
    parse_to_draw = [d - p for d, p in zip(s["drawn"], s["parsed"])]
    frames = s["frames"]
    print(f"{label}: {keys} keys in {seconds:.1f} s ({keys / seconds:.1f} a second); other output shown {s['other'] / 1024 / 1024 / seconds:.2f} MB/s")
    print(f"  key sent -> echo drawn:        p50 {percentile(whole, .5):6.1f} ms  p99 {percentile(whole, .99):6.1f} ms"
          f"  max {max(whole):6.1f} ms")
    print(f"    key sent -> keydown in page: p50 {percentile(upstream, .5):6.1f} ms  p99 {percentile(upstream, .99):6.1f} ms")
    print(f"    keydown -> echo drawn:       p50 {percentile(in_page, .5):6.1f} ms  p99 {percentile(in_page, .99):6.1f} ms")
    print(f"    echo parsed -> drawn:        p50 {percentile(parse_to_draw, .5):6.1f} ms  p99 "
          f"{percentile(parse_to_draw, .99):6.1f} ms")
    print(f"  bare frame interval (same page, same run): p50 {percentile(frames, .5):6.1f} ms"
          f"  p99 {percentile(frames, .99):6.1f} ms  ({len(frames)} frames)")
    p50, p99 = percentile(whole, .5), percentile(whole, .99)
    f50 = percentile(frames, .5)
    print(f"  ratio to the frame interval: p50 {p50 / f50:.2f} frames, p99 {p99 / f50:.2f} frames")
    print(f"  goal p50 <= 16 ms and p99 <= 32 ms: {'met' if p50 <= 16 and p99 <= 32 else 'MISSED'}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", default=orvane.BINARY)
    ap.add_argument("--keys", type=int, default=500)
    ap.add_argument("--rate", type=float, default=5.0, help="background output in MB/s")
    ap.add_argument("--interval", type=float, default=80, help="mean time between keys in ms")
    opts = ap.parse_args()
    orvane.BINARY = os.path.abspath(opts.binary)
    if not os.path.exists(orvane.BINARY):
        sys.exit(f"no program at {orvane.BINARY}: build the target orvaneos first")

    work = tempfile.mkdtemp(prefix="orvane-typing-bench-")
    printer = os.path.join(work, "printer.py")
    with open(printer, "w") as f:
        f.write(PRINTER)
    display = Display()
    operator = DevOperator()
    app = None
    keyboard = None
    try:
        app = start_with_plain_shell(display)
        open_terminal(app)
        app.eval("terminal", HOOK_JS)
        win = wait_until(lambda: display.xdotool("search", "--onlyvisible", "--name", "^OrvaneOS Terminal$",
                                                 check=False).split(), 20, 0.2, "terminal window")[0]
        display.xdotool("windowactivate", "--sync", win, check=False)
        app.eval("terminal", "document.querySelector('#term textarea').focus(); return null")
        keyboard = Keyboard(display.name)

        app.invoke("terminal", "term_write", {"data": "exec 2>/dev/null; cat > /dev/null\r"})
        time.sleep(1)
        run(app, keyboard, opts.keys, opts.interval / 1000, "idle")

        # The printer runs in the background of the same shell: end cat, start
        # it, and cat again in the foreground.
        app.invoke("terminal", "term_write", {"data": "\r\x04"})
        time.sleep(0.5)
        app.invoke("terminal", "term_write",
                   {"data": f"python3 {printer} {int(opts.rate * 1024 * 1024)} & cat > /dev/null\r"})
        time.sleep(2)
        run(app, keyboard, opts.keys, opts.interval / 1000, f"while another program prints {opts.rate:g} MB/s")
    finally:
        if keyboard:
            keyboard.close()
        if app:
            app.close()
        operator.close()
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
