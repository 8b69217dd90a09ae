#!/usr/bin/env python3
"""Terminal throughput: 64 MB of printable text through the shell to the
terminal page, against the raw pseudo-terminal read rate of the same `cat`.

Runs the real program under a private Xvfb (tests/e2e/orvane.py), opens the
terminal window, and in its page counts the bytes the emulator is given (every
call of its write) and notes when the emulator has shown the end of the
stream. The web processes' memory (VmRSS) is sampled every 200 ms. Then the
per-event costs in the page are measured one by one: turning a payload's text
into the byte values, the page's copy, and the emulator's parser on the same
bytes; and a second emulator shown in the same page is fed the same kind of
output without the pipe: the emulator's own rate where it draws. Last, the
same stream goes to a local page that only counts what arrives: the pipe's own
rate, without the emulator.

Usage: terminal_throughput.py [--binary build/orvaneos] [--port N] [--mb 64] [--pipe-only]
The dev operator port (--port, else ORVANE_OPERATOR_PORT, else 47801) must be
free and be the one the program was built with.
"""
import argparse
import json
import os
import pty
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

from bench_port import take_port_option  # noqa: E402

take_port_option()

import orvane  # noqa: E402
from orvane import DevOperator, Display, comm, descendants, wait_until  # noqa: E402
from bench_terminal import open_terminal, start_with_plain_shell  # noqa: E402

MB = 1024 * 1024
DONE = "STREAM_DONE"


def make_file(path, size):
    """Lines of 99 printable ASCII characters and a newline, to the byte."""
    line = bytes(range(0x21, 0x7F)) + b" abc\n"  # 94 + 5 = 99 bytes
    block = line * (MB // len(line))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = block[:left]
            f.write(piece)
            left -= len(piece)
        # Whole lines only, so the end marker starts a line of its own.
        f.seek(-1, os.SEEK_END)
        f.write(b"\n")


def raw_pty_rate(path, read_size=8192):
    """Bytes per second a plain reader gets from `cat` in a pseudo terminal."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("cat", ["cat", path])
    total = 0
    start = time.perf_counter()
    while True:
        try:
            chunk = os.read(fd, read_size)
        except OSError:  # EIO: the child's side is closed
            break
        if not chunk:
            break
        total += len(chunk)
    elapsed = time.perf_counter() - start
    os.waitpid(pid, 0)
    os.close(fd)
    return total, elapsed


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def thread_cpu(pids):
    """CPU seconds used so far by each thread of the processes: {(pid, tid, name): s}."""
    tick = os.sysconf("SC_CLK_TCK")
    out = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    head, rest = f.read().rsplit(")", 1)
                fields = rest.split()
                out[(pid, int(tid), head.split("(", 1)[1])] = (int(fields[11]) + int(fields[12])) / tick
            except (OSError, ValueError, IndexError):
                pass
    return out


def web_processes(root):
    """The program's web engine processes."""
    return [p for p in descendants(root) if comm(p).startswith("WebKitWebProces")]


class MemorySampler(threading.Thread):
    """Peak VmRSS of the program and of each of its web processes."""

    def __init__(self, root, interval=0.2):
        super().__init__(daemon=True)
        self.root, self.interval = root, interval
        self.stop = threading.Event()
        self.peak_web = {}  # pid -> kB
        self.peak_sum_web = 0
        self.peak_program = 0

    def run(self):
        while not self.stop.is_set():
            web = web_processes(self.root)
            total = 0
            for p in web:
                kb = rss_kb(p)
                total += kb
                self.peak_web[p] = max(self.peak_web.get(p, 0), kb)
            self.peak_sum_web = max(self.peak_sum_web, total)
            self.peak_program = max(self.peak_program, rss_kb(self.root))
            self.stop.wait(self.interval)


# Runs in the terminal page: every call of the emulator's write is counted,
# with the time it was made, on its way in. The emulator refuses a write (it
# throws) once more than about 50 MB wait to be parsed; refused bytes are
# counted apart. Undone by __benchRestore() before anything else uses an emulator.
COUNTER_JS = """
  window.__bench = {bytes: 0, events: 0, first: 0, last: 0, done: 0, dropped: 0, droppedEvents: 0,
                    firstDrop: 0, unparsed: 0, dryFrom: 0, dryMs: 0, dryTimes: 0};
  const write = Terminal.prototype.write;
  window.__benchRestore = () => { Terminal.prototype.write = write; };
  Terminal.prototype.write = function (data, callback) {
    const b = window.__bench;
    const now = performance.now();
    if (!b.first) b.first = now;
    b.last = now;
    b.events++;
    // How long the emulator had nothing left to parse, between the first
    // write and the last: time the pipe did not keep it busy.
    if (b.unparsed === 0 && b.dryFrom) {
      b.dryMs += now - b.dryFrom;
      b.dryTimes++;
    }
    const size = data.length;
    b.unparsed += size;
    const parsed = () => {
      b.unparsed -= size;
      if (b.unparsed === 0) b.dryFrom = performance.now();
      if (callback) callback();
    };
    try {
      const result = write.call(this, data, parsed);
      b.bytes += data.length;
      return result;
    } catch (e) {
      b.unparsed -= size;
      if (!b.dropped) b.firstDrop = now;
      b.dropped += data.length;
      b.droppedEvents++;
      throw e;
    }
  };
  // The end marker drawn in the emulator's rows: everything before it was parsed.
  window.__benchWatch = () => {
    const timer = setInterval(() => {
      for (const row of document.querySelectorAll('#term .xterm-rows > div')) {
        if (row.textContent.trim() === %s) {
          window.__bench.done = performance.now();
          clearInterval(timer);
          return;
        }
      }
    }, 20);
  };
  return null;
""" % json.dumps(DONE)

# The same work the page does per event, piece by piece, on payloads like the
# ones of the run (8192 printable bytes), with a fresh emulator that is not
# attached to the document, so only the parser runs.
BREAKDOWN_JS = """
  const n = 8192, count = 512;
  const bytes = [];
  const line = [];
  for (let c = 0x21; c < 0x7f; c++) line.push(c);
  line.push(32, 97, 98, 99, 13, 10);
  for (let i = 0; i < n; i++) bytes.push(line[i % line.length]);
  // As the bridge gets a byte event: one character per byte.
  const text = String.fromCharCode(...bytes);
  let t = performance.now();
  // As the bridge does: the encoder for ASCII text, else a loop.
  const encoder = new TextEncoder();
  let payloads = [];
  for (let i = 0; i < count; i++) {
    let out = encoder.encode(text);
    if (out.length !== text.length) {
      out = new Uint8Array(text.length);
      for (let j = 0; j < text.length; j++) out[j] = text.charCodeAt(j);
    }
    payloads.push(out);
  }
  const parseMs = (performance.now() - t) / count;
  t = performance.now();
  let views = payloads.map((a) => new Uint8Array(a));
  const copyMs = (performance.now() - t) / count;
  const term = new Terminal({scrollback: 5000, cols: 118, rows: 30, allowProposedApi: true});
  const str = new TextDecoder().decode(views[0]);
  // Both input paths warmed up first, so neither run pays the compiler.
  await new Promise((resolve) => {
    for (let i = 0; i < 255; i++) term.write(i % 2 ? str : views[i]);
    term.write(str, resolve);
  });
  t = performance.now();
  await new Promise((resolve) => {
    for (let i = 0; i < count - 1; i++) term.write(views[i]);
    term.write(views[count - 1], resolve);
  });
  const xtermMs = (performance.now() - t) / count;
  // The same text handed over as a string shows what the emulator's own
  // UTF-8 decoding costs.
  t = performance.now();
  await new Promise((resolve) => {
    for (let i = 0; i < count - 1; i++) term.write(str);
    term.write(str, resolve);
  });
  const xtermStrMs = (performance.now() - t) / count;
  term.dispose();
  return {payloadChars: text.length, parseMs, copyMs, xtermMs, xtermStrMs};
"""

# A second emulator of the page's size, shown over the page, fed 32 MB of the
# same lines from memory in 2 MB rounds (the emulator refuses more than about
# 50 MB waiting): what the emulator manages where it is shown and drawn, with
# no pipe in front of it. With `scrolling` false the same text is written
# without line ends, each piece from the top left corner, so the screen never
# scrolls: the emulator's cost per scrolled line shows as the difference.
EMULATOR_ALONE_JS = """
  const scrolling = %s;
  const renderer = %s;
  const line = [];
  for (let c = 0x21; c < 0x7f; c++) line.push(c);
  line.push(32, 97, 98, 99, 13, 10);
  const views = [];
  for (let v = 0; v < 256; v++) {
    const u = new Uint8Array(8192);
    for (let i = 0; i < 8192; i++) u[i] = line[(v * 8192 + i) %% line.length];
    if (!scrolling) {
      for (let i = 0; i < 8192; i++) if (u[i] === 13 || u[i] === 10) u[i] = 32;
      u.set([27, 91, 72], 0);  // CSI H: to the top left corner
    }
    views.push(u);
  }
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;inset:0;z-index:10;background:#000';
  document.body.appendChild(box);
  const term = new Terminal({scrollback: 5000, fontSize: 13, lineHeight: 1.12, cols: 118, rows: 30});
  term.open(box);
  if (renderer === 'webgl') term.loadAddon(new WebglAddon.WebglAddon());
  const round = () => new Promise((resolve) => {
    for (let i = 0; i < 255; i++) term.write(new Uint8Array(views[i]));
    term.write(new Uint8Array(views[255]), resolve);
  });
  await round();  // warmed up first
  const rounds = 16;
  const t = performance.now();
  for (let k = 0; k < rounds; k++) await round();
  const seconds = (performance.now() - t) / 1000;
  term.dispose();
  box.remove();
  return {bytes: rounds * 256 * 8192, seconds};
"""

# The emulator's WebGL renderer, for the comparison, when the page has not
# loaded it.
LOAD_WEBGL_JS = """
  if (typeof WebglAddon === 'undefined') {
    await new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = 'vendor/addon-webgl.js';
      script.onload = script.onerror = resolve;
      document.head.appendChild(script);
    });
  }
  return null;
"""

# Runs in a local page without an emulator: counts what arrives, nothing more.
PIPE_JS = """
  window.__pipe = {bytes: 0, events: 0, first: 0, last: 0};
  await __ORVANE__.listen('terminal://data', ({payload}) => {
    const p = window.__pipe, now = performance.now();
    if (!p.first) p.first = now;
    p.last = now;
    p.events++;
    p.bytes += payload.length;
  });
  await __ORVANE__.invoke('term_open', {rows: 30, cols: 118});
  return null;
"""


def pipe_alone(app, data, expected, timeout):
    """The same stream into a page that only counts: bytes, seconds, events and
    the CPU time of the program and its web processes before and after."""
    app.request(op="close", label="terminal")
    wait_until(lambda: "terminal" not in app.windows(), 20, 0.1, "terminal closed")
    app.invoke("main", "ui_open_pim")
    app.wait_loaded("pim-local", "orvaneos://localhost/index.html")
    app.eval("pim-local", PIPE_JS)
    wait_until(lambda: app.eval("pim-local", "return window.__pipe.bytes") > 0, 20, 0.1, "prompt")
    time.sleep(0.3)
    app.eval("pim-local", "Object.assign(window.__pipe, {bytes: 0, events: 0, first: 0, last: 0}); return null")
    watched = [app.proc.pid] + web_processes(app.proc.pid)
    cpu_before = thread_cpu(watched)
    sampler = MemorySampler(app.proc.pid)
    sampler.start()
    time.sleep(0.5)
    idle = dict(sampler.peak_web)
    answer = app.invoke("pim-local", "term_write", {"data": f"cat {data}\r"})
    if not answer["ok"]:
        sys.exit("term_write failed: " + answer["error"])
    deadline = time.monotonic() + timeout
    while app.eval("pim-local", "return window.__pipe.bytes") < expected:
        if time.monotonic() > deadline:
            sys.exit(f"the pipe alone did not deliver in {timeout:.0f} s")
        time.sleep(0.2)
    cpu_after = thread_cpu(watched)
    sampler.stop.set()
    sampler.join()
    grew = max((sampler.peak_web[q] - idle.get(q, 0) for q in sampler.peak_web), default=0)
    print(f"the pipe alone: the counting page's web process grew by at most {grew / 1024:.0f} MB")
    p = app.eval("pim-local", "return window.__pipe")
    app.invoke("pim-local", "term_close")
    return p["bytes"], (p["last"] - p["first"]) / 1000, p["events"], (watched, cpu_before, cpu_after)


def mbps(nbytes, seconds):
    return nbytes / MB / seconds if seconds > 0 else float("inf")


def report_pipe(app, data, expected, timeout, raw_bytes, raw_s):
    pipe_bytes, pipe_s, pipe_events, (watched, cpu_before, cpu_after) = \
        pipe_alone(app, data, expected, timeout)
    pipe_rate = mbps(pipe_bytes, pipe_s)
    print(f"the pipe alone (a page that only counts): {pipe_bytes / MB:.1f} MB in {pipe_s:.2f} s ="
          f" {pipe_rate:.1f} MB/s ({pipe_events} events); ratio to raw pty {pipe_rate / mbps(raw_bytes, raw_s):.3f}")
    print(f"goal >= 30 MB/s through the pipe: {'met' if pipe_rate >= 30 else 'MISSED'}")
    used = sorted(((cpu_after[k] - cpu_before.get(k, 0), k) for k in cpu_after), reverse=True)
    names = {app.proc.pid: "program"}
    names.update({p: f"web process {p}" for p in watched[1:]})
    print("CPU used by the pipe alone:")
    for secs, (pid, tid, name) in used[:6]:
        if secs >= 0.05:
            print(f"  {secs:6.2f} s  {names.get(pid, pid)} thread {name!r}{' (main)' if tid == pid else ''}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--binary", default=orvane.BINARY)
    ap.add_argument("--mb", type=int, default=64)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--hidden", action="store_true",
                    help="hide the emulator during the stream, so it parses but does not draw")
    ap.add_argument("--pipe-only", action="store_true",
                    help="measure only the pipe into a page that counts, without the emulator")
    ap.add_argument("--stream-only", action="store_true",
                    help="only the stream into the terminal page, without the comparisons after it")
    opts = ap.parse_args()
    orvane.BINARY = os.path.abspath(opts.binary)
    if not os.path.exists(orvane.BINARY):
        sys.exit(f"no program at {orvane.BINARY}: build the target orvaneos first")

    work = tempfile.mkdtemp(prefix="orvane-term-bench-")
    data = os.path.join(work, "stream.txt")
    make_file(data, opts.mb * MB)

    raw_bytes, raw_s = raw_pty_rate(data)
    print(f"raw pty read of cat:   {raw_bytes / MB:8.1f} MB in {raw_s:6.2f} s = {mbps(raw_bytes, raw_s):8.1f} MB/s")

    display = Display()
    operator = DevOperator()
    app = None
    sampler = None
    try:
        app = start_with_plain_shell(display)
        expected = opts.mb * MB * 100 // 99  # each line's LF arrives as CR LF
        if opts.pipe_only:
            report_pipe(app, data, expected, opts.timeout, raw_bytes, raw_s)
            return
        open_terminal(app)
        app.eval("terminal", COUNTER_JS)
        sampler = MemorySampler(app.proc.pid)
        sampler.start()
        time.sleep(0.5)
        baseline_web = dict(sampler.peak_web)

        # The marker is split in the command line, so only the output shows it whole.
        watched = [app.proc.pid] + web_processes(app.proc.pid)
        cpu_before = thread_cpu(watched)
        load_before = os.getloadavg()[0]
        command = f"cat {data}; echo {DONE[:6]}''{DONE[6:]}\r"
        if opts.hidden:
            # Hidden, the emulator stops drawing; it is shown again once the
            # whole stream has arrived, and the time on screen is not counted.
            app.eval("terminal", "document.getElementById('term').style.display = 'none'; return null")
        app.eval("terminal", "window.__benchWatch(); return null")
        wall = time.perf_counter()
        answer = app.invoke("terminal", "term_write", {"data": command})
        if not answer["ok"]:
            sys.exit("term_write failed: " + answer["error"])
        deadline = time.monotonic() + opts.timeout
        next_note = time.monotonic() + 5
        while not app.eval("terminal", "return window.__bench.done > 0"):
            got = app.eval("terminal", "return window.__bench")
            if got["dropped"] and \
                    got["bytes"] + got["dropped"] >= expected and \
                    app.eval("terminal", "return performance.now()") - got["last"] > 3000:
                break  # the end marker was among the refused writes
            if opts.hidden and app.eval("terminal", "return window.__bench.bytes") >= expected:
                app.eval("terminal", "document.getElementById('term').style.display = ''; return null")
            if time.monotonic() > deadline:
                got = app.eval("terminal", "return window.__bench")
                got["rows"] = app.eval("terminal", "return [...document.querySelectorAll('#term .xterm-rows > div')]"
                                       ".map((d) => d.textContent).slice(-6)")
                sys.exit(f"the end marker did not show in {opts.timeout:.0f} s; the page got {got}")
            if time.monotonic() > next_note:
                next_note += 5
                got = app.eval("terminal", "return window.__bench.bytes")
                print(f"  ... {got / MB:.1f} MB in the page after {time.perf_counter() - wall:.0f} s,"
                      f" web processes {sum(rss_kb(p) for p in sampler.peak_web) / 1024:.0f} MB", flush=True)
            time.sleep(0.5)
        wall = time.perf_counter() - wall
        cpu_after = thread_cpu(watched)
        sampler.stop.set()
        sampler.join()
        time.sleep(3)
        settled_web = {p: rss_kb(p) for p in sampler.peak_web}
        b = app.eval("terminal", "window.__benchRestore(); return window.__bench")

        if b["dropped"]:
            print(f"THE EMULATOR REFUSED {b['dropped'] / MB:.1f} MB ({b['droppedEvents']} events) from"
                  f" {(b['firstDrop'] - b['first']) / 1000:.1f} s on: more than ~50 MB waited to be parsed;"
                  " that output is lost")
        page_s = (b["last"] - b["first"]) / 1000
        shown_s = (b["done"] - b["first"]) / 1000
        handed = b["bytes"] + b["dropped"]
        page_rate = mbps(handed, page_s)
        print(f"to the emulator's write: {handed / MB:6.1f} MB in {page_s:6.2f} s = {page_rate:8.1f} MB/s"
              f"  ({b['events']} writes, {handed / max(b['events'], 1):.0f} bytes each)")
        if b["dropped"]:
            print(f"  of which accepted:     {b['bytes'] / MB:6.1f} MB")
        if b["dropped"]:
            print("shown on screen:         not timed (the end marker was refused)")
        elif opts.hidden:
            print("shown on screen:         not timed (hidden during the stream)")
        else:
            print(f"shown on screen:         {b['bytes'] / MB:6.1f} MB in {shown_s:6.2f} s = "
                  f"{mbps(b['bytes'], shown_s):8.1f} MB/s  (command to marker: {wall:.2f} s)")
        print(f"  the emulator had nothing to parse for {b['dryMs'] / 1000:.2f} s of the {page_s:.2f} s"
              f" ({b['dryTimes']} times)")
        print(f"ratio page / raw pty:    {page_rate / mbps(raw_bytes, raw_s):.3f}")
        print(f"goal >= 30 MB/s to the page: {'met' if page_rate >= 30 else 'MISSED'}")
        print(f"peak VmRSS: web processes {', '.join(f'{p}: {kb / 1024:.0f} MB (at start {baseline_web.get(p, 0) / 1024:.0f})' for p, kb in sampler.peak_web.items())}")
        print(f"            3 s after the stream: {', '.join(f'{p}: {kb / 1024:.0f} MB' for p, kb in settled_web.items())}")
        term_pid = max(sampler.peak_web, key=lambda p: sampler.peak_web[p] - baseline_web.get(p, 0))
        growth = (sampler.peak_web[term_pid] - baseline_web.get(term_pid, 0)) / 1024
        print(f"terminal web process: idle {baseline_web.get(term_pid, 0) / 1024:.0f} MB, peak"
              f" {sampler.peak_web[term_pid] / 1024:.0f} MB: +{growth:.0f} MB (goal <= +120 MB:"
              f" {'met' if growth <= 120 else 'MISSED'})")
        print(f"            all web processes together {sampler.peak_sum_web / 1024:.0f} MB,"
              f" the program {sampler.peak_program / 1024:.0f} MB")

        used = sorted(((cpu_after[k] - cpu_before.get(k, 0), k) for k in cpu_after), reverse=True)
        names = {app.proc.pid: "program"}
        names.update({p: f"web process {p}" for p in watched[1:]})
        print(f"CPU used during the stream ({wall:.1f} s wall, load average {load_before:.1f} before,"
              f" {os.cpu_count()} cores):")
        for secs, (pid, tid, name) in used[:8]:
            if secs >= 0.05:
                print(f"  {secs:6.2f} s  {names.get(pid, pid)} thread {name!r}{' (main)' if tid == pid else ''}")
        for pid in watched:
            total = sum(v - cpu_before.get(k, 0) for k, v in cpu_after.items() if k[0] == pid)
            print(f"  {total:6.2f} s  {names.get(pid, pid)} in all")

        if opts.stream_only:
            return
        br = app.eval("terminal", BREAKDOWN_JS)
        per_event = br["parseMs"] + br["copyMs"] + br["xtermMs"]
        print("per 8192-byte event in the page (measured apart):")
        print(f"  text -> bytes ({br['payloadChars']} chars): {br['parseMs']:.3f} ms"
              f"  -> {mbps(8192, br['parseMs'] / 1000):.1f} MB/s alone")
        print(f"  the page's copy:            {br['copyMs']:.3f} ms  -> {mbps(8192, br['copyMs'] / 1000):.1f} MB/s alone")
        print(f"  emulator parse (bytes):     {br['xtermMs']:.3f} ms  -> {mbps(8192, br['xtermMs'] / 1000):.1f} MB/s alone")
        print(f"  emulator parse (string):    {br['xtermStrMs']:.3f} ms")
        print(f"  sum in the page:            {per_event:.3f} ms  -> {mbps(8192, per_event / 1000):.1f} MB/s ceiling")

        renderer = app.eval("terminal", "return window.__terminalRenderer || 'dom'")
        alone = app.eval("terminal", EMULATOR_ALONE_JS % ("true", json.dumps(renderer)), timeout=opts.timeout)
        alone_rate = mbps(alone["bytes"], alone["seconds"])
        print(f"the emulator alone in the page (shown, no pipe, the page's renderer {renderer}): "
              f"{alone['bytes'] / MB:.0f} MB in {alone['seconds']:.2f} s = {alone_rate:.1f} MB/s")
        other = "dom" if renderer == "webgl" else "webgl"
        if other == "webgl":
            app.eval("terminal", LOAD_WEBGL_JS)
        if app.eval("terminal", "return typeof WebglAddon !== 'undefined'"):
            alt = app.eval("terminal", EMULATOR_ALONE_JS % ("true", json.dumps(other)), timeout=opts.timeout)
            print(f"  the same with the {other} renderer:            {alt['bytes'] / MB:.0f} MB in"
                  f" {alt['seconds']:.2f} s = {mbps(alt['bytes'], alt['seconds']):.1f} MB/s")
        still = app.eval("terminal", EMULATOR_ALONE_JS % ("false", json.dumps(renderer)), timeout=opts.timeout)
        print(f"  the same text without scrolling:              {still['bytes'] / MB:.0f} MB in"
              f" {still['seconds']:.2f} s = {mbps(still['bytes'], still['seconds']):.1f} MB/s")
        if not b["dropped"] and not opts.hidden:
            print(f"ratio shown on screen / emulator alone: {mbps(b['bytes'], shown_s) / alone_rate:.2f}")
        report_pipe(app, data, expected, opts.timeout, raw_bytes, raw_s)
    finally:
        if sampler:
            sampler.stop.set()
        if app:
            app.close()
        operator.close()
        display.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
