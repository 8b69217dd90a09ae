#!/usr/bin/env python3
"""Shell benchmarks, each printed beside a baseline measured in the same run:
- invoke round trip of `healthcheck` from a local page (p50, p99 over 2000
  sequential calls) beside the bare engine round trip on the same scheme;
- start-up: exec to the main window's load-finished, median of 5, beside a
  minimal WebKitGTK program loading the same page;
- memory: RSS and PSS of the program and its web processes with `main` and one
  local window open, and the number of network processes, beside a minimal
  WebKitGTK window on the same page. PSS shares pages with every process
  that maps them, other WebKit programs on the machine included.

Usage: shell_bench.py [--port N] (the dev operator port the program was built with)."""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_port import take_port_option  # noqa: E402

take_port_option()
import orvane  # noqa: E402

MINIMAL = os.environ["MINIMAL_WEBVIEW"]
CALLS = 2000


def round_trip(app):
    # The page clock is coarsened to whole milliseconds, so calls are timed in
    # runs of 20 and each run's mean counts as one sample (100 runs, 2000 calls).
    body = """
      const call = %s;
      for (let i = 0; i < 200; i++) await call();  // warm up
      const samples = [];
      for (let run = 0; run < %d; run++) {
        const t = performance.now();
        for (let i = 0; i < 20; i++) await call();
        samples.push((performance.now() - t) / 20);
      }
      samples.sort((a, b) => a - b);
      return [samples[Math.floor(samples.length / 2)], samples[Math.floor(samples.length * 0.99)]];
    """
    invoke = body % ("() => window.__ORVANE__.invoke('healthcheck')", CALLS // 20)
    bare = body % ("() => fetch('ipc://localhost/__echo', {method: 'POST', body: '{}'}).then((r) => r.text())",
                   CALLS // 20)
    return app.eval("pim-local", invoke, timeout=300), app.eval("pim-local", bare, timeout=300)


def startup_program(display):
    app = orvane.App(display)
    start = time.monotonic()
    orvane.wait_until(lambda: " INFO [window] main loaded" in app.output(), 30, 0.005, "main loaded")
    elapsed = time.monotonic() - start
    app.close()
    time.sleep(1)  # the X server frees the killed program's key grabs
    return elapsed


def startup_minimal(display):
    env = {**os.environ, "DISPLAY": display.name, "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "NO_AT_BRIDGE": "1"}
    start = time.monotonic()
    p = subprocess.Popen([MINIMAL, orvane.OPERATOR + "/"], env=env, stdout=subprocess.PIPE, text=True)
    p.stdout.readline()
    elapsed = time.monotonic() - start
    p.kill()
    p.wait()
    return elapsed


def process_tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory(pid):
    rows = []
    for p in process_tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
            values = {}
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if key in ("Rss", "Pss"):
                        values[key] = int(rest.split()[0]) / 1024
            rows.append((name, values.get("Rss", 0), values.get("Pss", 0)))
        except OSError:
            pass
    return rows


def minimal_memory(display):
    """Memory rows of the minimal WebKitGTK program showing the operator page."""
    env = {**os.environ, "DISPLAY": display.name, "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "NO_AT_BRIDGE": "1"}
    p = subprocess.Popen([MINIMAL, orvane.OPERATOR + "/"], env=env, stdout=subprocess.PIPE, text=True)
    try:
        p.stdout.readline()
        time.sleep(2)
        return memory(p.pid)
    finally:
        p.kill()
        p.wait()


def main():
    display = orvane.Display()
    operator = orvane.DevOperator()
    try:
        app = orvane.App(display)
        app.wait_loaded("main", orvane.OPERATOR)
        app.invoke("main", "ui_open_pim")
        app.wait_loaded("pim-local", "orvaneos://localhost/")
        (inv_p50, inv_p99), (bare_p50, bare_p99) = round_trip(app)
        print(f"invoke healthcheck: p50 {inv_p50:.3f} ms, p99 {inv_p99:.3f} ms over {CALLS} calls (means of runs of 20)")
        print(f"bare engine round trip: p50 {bare_p50:.3f} ms, p99 {bare_p99:.3f} ms")
        print(f"ratio p50 {inv_p50 / bare_p50:.2f}x (goal <= 1.5x and p50 <= 0.6 ms)")

        time.sleep(2)
        rows = memory(app.proc.pid)
        print("memory with main and one local window (MB):")
        for name, rss, pss in rows:
            print(f"  {name:<24} RSS {rss:7.1f}  PSS {pss:7.1f}")
        total = sum(r[2] for r in rows)
        network = sum(1 for r in rows if r[0].startswith("WebKitNetwork"))
        print(f"  total PSS {total:.1f} MB (goal <= 230 MB), total RSS {sum(r[1] for r in rows):.1f} MB;"
              f" network processes: {network} (goal 1)")
        app.close()
        base_rows = minimal_memory(display)
        base_total = sum(r[2] for r in base_rows)
        print(f"  baseline, a minimal WebKitGTK window on the same page: total PSS {base_total:.1f} MB"
              f" ({', '.join(f'{n} {pss:.1f}' for n, _, pss in base_rows)}); ratio {total / base_total:.2f}x")

        ours = [startup_program(display) for _ in range(5)]
        base = [startup_minimal(display) for _ in range(5)]
        m_ours, m_base = statistics.median(ours), statistics.median(base)
        print(f"start-up to main loaded: median {m_ours * 1000:.0f} ms; minimal WebKitGTK window: {m_base * 1000:.0f} ms; "
              f"ratio {m_ours / m_base:.2f}x (goal <= 1.15x)")
    finally:
        operator.close()
        display.close()


if __name__ == "__main__":
    main()
