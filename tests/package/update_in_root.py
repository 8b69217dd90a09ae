"""The update of an installed copy, driven in the clean root: the installed
program (a test package: the same packaging, a loopback update endpoint, the
test key, the automation channel) is offered a newer signed package and told to
install it from its Pim page's "Update & restart".

  update_in_root.py --root DIR --pid PID --socket PATH --serve DIR --base URL
                    --next-deb FILE --key FILE --stranger-key FILE --log-dir DIR
                    --current 0.1.2 --next 99.0.0

The polkit rule of the root decides whether the user gets administrator rights;
this script switches it. Exit status 0 when every check held."""
import argparse
import base64
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import time

RULE = "/etc/polkit-1/rules.d/50-orvaneos-update-test.rules"
ACTION = "com.orvaneos.desktop.install-update"


def say(text):
    print(f"update in root: {text}", flush=True)


def fail(text):
    print(f"update in root: FAILED: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


def wait_until(predicate, timeout, what, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"no {what} after {timeout} s")
        time.sleep(interval)


class Channel:
    """The program's automation channel: one JSON request and answer a line."""

    def __init__(self, path):
        self.path = path
        self.sock = self.reader = None
        self.sock, self.reader = wait_until(self._connect, 60, "automation channel")

    def _connect(self):
        s = socket.socket(socket.AF_UNIX)
        s.settimeout(10)
        reader = s.makefile("r", encoding="utf-8")
        try:
            s.connect(self.path)
            s.sendall(b'{"op":"windows"}\n')
            if reader.readline():
                s.settimeout(90)
                return s, reader
        except OSError:
            pass
        reader.close()
        s.close()
        return None

    def reconnect(self):
        """After the program restarted by exec'ing its file: the old image's
        channel closes, the new image's opens on the same path."""
        self.sock.settimeout(120)
        try:
            while self.reader.readline():
                pass
        except OSError:
            pass
        self.reader.close()
        self.sock.close()
        self.sock, self.reader = wait_until(self._connect, 120, "automation channel of the restarted program")

    def request(self, **req):
        self.sock.sendall((json.dumps(req) + "\n").encode())
        line = self.reader.readline()
        if not line:
            fail("the automation channel closed")
        return json.loads(line)

    def windows(self):
        return {w["label"]: w for w in self.request(op="windows")["value"]}

    def eval(self, label, body, timeout=30):
        answer = self.request(op="eval", label=label, script=body, timeout=timeout)
        return answer["value"] if answer["ok"] else None

    def invoke(self, label, command):
        body = ("try { return {ok: true, value: await window.__ORVANE__.invoke(%s, {})}; }"
                " catch (e) { return {ok: false, error: String(e)}; }") % json.dumps(command)
        return self.eval(label, body, timeout=600)

    def wait_loaded(self, label, timeout=90):
        def ready():
            if label not in self.windows():
                return False
            return self.eval(label, "return document.readyState === 'complete' && !!window.__ORVANE__", 3)
        wait_until(ready, timeout, f"page loaded in {label}")


def main():
    p = argparse.ArgumentParser()
    for name in ("root", "socket", "serve", "base", "next-deb", "key", "stranger-key", "log-dir", "current", "next"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--pid", type=int, required=True)
    a = p.parse_args()
    root = a.root

    def in_root(*argv):
        return subprocess.run(["chroot", root, *argv], capture_output=True, text=True)

    def package_version():
        return in_root("dpkg-query", "-W", "-f=${Version}", "orvaneos").stdout

    def digest(path):
        with open(root + path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    files = [line for line in in_root("dpkg-query", "-L", "orvaneos").stdout.splitlines()
             if os.path.isfile(root + line)]
    before = {f: digest(f) for f in files}

    def set_rights(allowed):
        result = "polkit.Result.YES" if allowed else "polkit.Result.NO"
        with open(root + RULE, "w") as f:
            f.write("polkit.addRule(function (action, subject) {\n"
                    f"  if (action.id == \"{ACTION}\" && subject.user == \"tester\") return {result};\n"
                    "});\n")
        # polkitd reloads its rules when the folder changes: wait until it answers so.
        want = 0 if allowed else 1
        wait_until(lambda: in_root("pkcheck", "--action-id", ACTION, "--process", str(a.pid)).returncode == want,
                   30, f"polkit rule allowing={allowed} in force")

    def sign(key, path):
        sig = os.path.join(a.serve, "signature.minisig")
        subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", sig], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(sig, "rb") as f:
            text = base64.b64encode(f.read()).decode()
        os.remove(sig)
        return text

    deb_name = os.path.basename(a.next_deb)
    served_deb = os.path.join(a.serve, deb_name)
    shutil.copyfile(a.next_deb, served_deb)
    good = sign(a.key, served_deb)
    bad = sign(a.stranger_key, served_deb)

    def offer(signature):
        manifest = {"version": a.next, "notes": "Test update.", "pub_date": "2026-12-16T00:00:00Z",
                    "platforms": {"linux-x86_64": {"url": a.base + "/orvaneos-standalone", "signature": good},
                                  "linux-x86_64-deb": {"url": a.base + "/" + deb_name, "signature": signature}}}
        os.makedirs(os.path.join(a.serve, "updater"), exist_ok=True)
        with open(os.path.join(a.serve, "updater", "latest.json"), "w") as f:
            json.dump(manifest, f)

    app = Channel(a.socket)
    app.wait_loaded("main")

    def open_pim():
        if app.invoke("main", "ui_open_pim") != {"ok": True, "value": None}:
            fail("the Pim page did not open")
        app.wait_loaded("pim-local")

    def banner():
        return app.eval("pim-local", "const b = document.getElementById('update-banner');"
                                     " return b.hidden ? '' : b.querySelector('span').textContent;", 5) or ""

    def press_update():
        wait_until(lambda: app.eval("pim-local", "const b = document.querySelector('#update-banner button');"
                                                 " return !!b && !b.disabled", 5), 30, "update button")
        app.eval("pim-local", "document.querySelector('#update-banner button').click(); return true")

    def refused_with(expected):
        # The press disabled the button; the answer enables it again.
        wait_until(lambda: app.eval("pim-local", "return !document.querySelector('#update-banner button').disabled",
                                    5), 300, "answer to the update press")
        text = banner()
        if not text.startswith("⚠ " + expected):
            fail(f"the page shows {text!r}, expected it to begin with {expected!r}")
        say(f"page shows: {text}")

    def nothing_changed(why):
        if package_version() != a.current:
            fail(f"{why}: dpkg has orvaneos {package_version()}, expected {a.current}")
        changed = [f for f in files if not os.path.isfile(root + f) or digest(f) != before[f]]
        if changed:
            fail(f"{why}: files replaced: {changed}")
        leftovers = os.listdir(root + "/var/cache/orvaneos") if os.path.isdir(root + "/var/cache/orvaneos") else []
        if leftovers:
            fail(f"{why}: left in /var/cache/orvaneos: {leftovers}")
        if os.readlink(f"/proc/{a.pid}/exe") != root + "/usr/bin/orvaneos":
            fail(f"{why}: the program no longer runs from /usr/bin/orvaneos")
        if app.invoke("pim-local", "app:version") != {"ok": True, "value": a.current}:
            fail(f"{why}: the running program is not {a.current}")
        say(f"{why}: nothing changed (orvaneos {a.current}, {len(files)} files as they were)")

    if package_version() != a.current:
        fail(f"the installed package is {package_version()!r}, expected {a.current}")

    # 1. A package signed with another key: refused before any rights are asked for.
    set_rights(True)
    offer(bad)
    open_pim()
    wait_until(lambda: banner().startswith("Update available"), 60, "update offer on the Pim page")
    say(f"page offers: {banner()}")
    press_update()
    refused_with("signature was made with another key")
    nothing_changed("bad signature")

    # 2. Rights refused by polkit: the page says so and nothing is installed.
    set_rights(False)
    offer(good)
    press_update()
    refused_with("Administrator rights to install the update were not given, so nothing was changed.")
    nothing_changed("rights refused")

    # 3. Rights given: the package is installed and the program restarts into it.
    set_rights(True)
    started = time.monotonic()
    press_update()
    app.reconnect()
    say(f"the program restarted {time.monotonic() - started:.1f} s after the press")
    if os.readlink(f"/proc/{a.pid}/exe") != root + "/usr/bin/orvaneos":
        fail(f"the restarted program runs {os.readlink(f'/proc/{a.pid}/exe')}, not /usr/bin/orvaneos")
    if package_version() != a.next:
        fail(f"dpkg has orvaneos {package_version()!r} after the update, expected {a.next}")
    app.wait_loaded("main")
    open_pim()
    if app.invoke("pim-local", "app:version") != {"ok": True, "value": a.next}:
        fail(f"the restarted program is not {a.next}")
    if app.invoke("pim-local", "check_update") != {"ok": True, "value": None}:
        fail("the updated program is still offered an update")
    log = "".join(open(os.path.join(a.log_dir, n), errors="replace").read() for n in os.listdir(a.log_dir))
    for version in (a.current, a.next):
        if f"OrvaneOS {version} starting" not in log:
            fail(f"the log does not show OrvaneOS {version} starting")
    leftovers = os.listdir(root + "/var/cache/orvaneos")
    if leftovers:
        fail(f"left in /var/cache/orvaneos: {leftovers}")
    say(f"updated: dpkg has orvaneos {a.next}, /usr/bin/orvaneos runs as {a.next} in the same process {a.pid}")


if __name__ == "__main__":
    main()
