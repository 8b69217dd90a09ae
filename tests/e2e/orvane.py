"""End-to-end harness: the real program under Xvfb (with a window manager),
the dev operator app on loopback, and the program's automation channel."""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("ORVANE_BINARY", os.path.join(ROOT, "build", "orvaneos"))
PAGES = os.path.join(ROOT, "tests", "e2e", "pages")
# The operator address the program under test was built with.
PORT = int(os.environ.get("ORVANE_OPERATOR_PORT", "47801"))
OPERATOR = f"http://127.0.0.1:{PORT}"
# Another origin on the same server: a foreign site as far as the grants go.
FOREIGN = f"http://localhost:{PORT}"
# The scripted stand-in for the Claude CLI (tests/fixtures/fake-claude).
FAKE_CLI_DIR = os.path.join(ROOT, "tests", "fixtures", "fake-claude")
# Debian's own python3: the peers that talk D-Bus themselves need its
# python3-gi and python3-dbus, which the tests' interpreter may lack.
SYSTEM_PYTHON = "/usr/bin/python3"


def path_without_claude():
    """The PATH of the tests minus every folder holding a `claude`, so only
    the stand-in put first is found."""
    return ":".join(d for d in os.environ.get("PATH", "/usr/bin:/bin").split(":")
                    if d and not os.path.exists(os.path.join(d, "claude")))
ARTIFACTS = os.environ.get("ORVANE_E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "orvane-e2e"))


def wait_until(predicate, timeout=20.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def proc_table():
    """pid -> (ppid, pgrp, session, state, start time) of every process."""
    table = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        table[int(pid)] = (int(fields[1]), int(fields[2]), int(fields[3]), fields[0], int(fields[19]))
    return table


def descendants(root, table=None):
    """Everything below root by parent link, plus the members of any group or
    session root or one of those leads; zombies included. pid -> proc_table row."""
    table = table or proc_table()
    found = {root}
    grew = True
    while grew:
        grew = False
        for pid, (ppid, pgrp, sid, _, _) in table.items():
            if pid not in found and (ppid in found or pgrp in found or sid in found):
                found.add(pid)
                grew = True
    found.discard(root)
    return {pid: table[pid] for pid in found}


def comm(pid):
    """A process's command name, or "?" once it is gone."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def port_open(port, host="127.0.0.1"):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex((host, port)) == 0


class Display:
    """A private X display with a window manager."""

    def __init__(self, wm=True):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        self.name = ":" + number
        # Programs on this display talk to a bus of its own: without one, GLib
        # would start a bus for the display that outlives it.
        self.bus = SessionBus()
        self.wm = None
        if wm and shutil.which("openbox"):
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": self.name},
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.3)

    def adjust_env(self, env):
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address

    def start_trayer(self):
        """A system tray host (trayer) at the top right of this display."""
        return subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "64", "--height", "24",
             "--transparent", "false"],
            env={**os.environ, "DISPLAY": self.name}, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    TRAY_MENU = ["Open OrvaneOS", "Pim (Local Brain)", "Brain (Vault)", "Browser", "Terminal", "Toggle Fullscreen",
                 "Quit OrvaneOS"]

    def click_tray_menu(self, text):
        """Opens the tray icon's menu (hosted by trayer) with the right button
        and clicks the item `text`."""
        def geometry(xid):
            info = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", xid).splitlines())
            return int(info["X"]), int(info["Y"]), int(info["WIDTH"]), int(info["HEIGHT"])

        def small_window():
            for xid in self.xdotool("search", "--onlyvisible", "--classname", "orvaneos", check=False).split():
                x, y, w, h = geometry(xid)
                if w < 400 and h < 400:
                    return x, y, w, h
            return None

        icon = wait_until(lambda: self.xdotool("search", "--classname", "main-tray", check=False).split(),
                          what="tray icon")[0]
        x, y, w, h = geometry(icon)
        self.xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
        x, y, w, h = wait_until(small_window, what="tray menu")
        # Plain items of equal height, no separators.
        row = h / len(self.TRAY_MENU)
        self.xdotool("mousemove", str(x + w // 2), str(int(y + (self.TRAY_MENU.index(text) + 0.5) * row)))
        time.sleep(0.2)  # let the menu see the pointer before the click
        self.xdotool("click", "1")

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.name}, check=check,
                              capture_output=True, text=True).stdout

    def close(self):
        for p in (self.wm, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.bus.close()


class SessionBus:
    """A private D-Bus session bus (dbus-daemon), so nothing reaches the
    desktop the tests run on and the tests see no other program's services."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.address = f.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")

    def env(self, display=None):
        """The environment of a child process on this bus (and display)."""
        env = {**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address}
        if display:
            env["DISPLAY"] = display.name
        return env

    def gdbus(self, dest, path, method, *args, check=True):
        """One method call; gdbus's text of the answer (GVariant syntax), or
        of the error when check is off."""
        proc = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
                               method, "--", *args], env=self.env(), capture_output=True, text=True, timeout=30)
        if check and proc.returncode != 0:
            raise RuntimeError(f"{method} failed: {proc.stderr.strip()}")
        return proc.stdout.strip() if proc.returncode == 0 else proc.stderr.strip()

    def has_owner(self, name):
        return self.gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                          name) == "(true,)"

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


class WaylandDisplay:
    """A private Wayland session: weston's headless back end (drawing only with
    its pixman renderer) and a private session bus. Passed to App in place of
    a Display: the program then runs as a Wayland client with no X display at
    all. weston has no input injection: tests drive the program through the
    automation channel. --debug lets weston-screenshooter take screenshots."""

    def __init__(self, width=1600, height=1000):
        self.runtime = tempfile.mkdtemp(prefix="orvane-wayland-")
        os.chmod(self.runtime, 0o700)
        self.socket = os.path.join(self.runtime, "wayland-orvane")
        self.name = self.socket  # an absolute WAYLAND_DISPLAY needs no shared runtime folder
        self.log = os.path.join(self.runtime, "weston.log")
        self.bus = SessionBus()
        self.weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--socket=wayland-orvane",
             f"--width={width}", f"--height={height}", "--idle-time=0", f"--log={self.log}"],
            env={**os.environ, "XDG_RUNTIME_DIR": self.runtime}, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: os.path.exists(self.socket) or self.weston.poll() is not None, what="weston")
            if self.weston.poll() is not None:
                raise RuntimeError("weston ended at start: " + self.weston_log())
        except Exception:
            self.close()
            raise

    def weston_log(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ""

    def adjust_env(self, env):
        """The program's environment in this session, in place of the X one."""
        for name in ("DISPLAY", "XAUTHORITY", "GDK_BACKEND"):
            env.pop(name, None)
        env["WAYLAND_DISPLAY"] = self.socket
        env["XDG_SESSION_TYPE"] = "wayland"
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address

    def screenshot(self, path):
        """weston's own screenshooter; it writes into its working folder."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        work = tempfile.mkdtemp(prefix="orvane-shot-")
        try:
            subprocess.run(["weston-screenshooter"], cwd=work, check=False, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30,
                           env={**os.environ, "XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.socket})
            shots = [n for n in os.listdir(work) if n.endswith(".png")]
            if shots:
                shutil.move(os.path.join(work, shots[0]), path)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return path

    def close(self):
        if getattr(self, "weston", None) and self.weston.poll() is None:
            self.weston.terminate()
            try:
                self.weston.wait(5)
            except subprocess.TimeoutExpired:
                self.weston.kill()
        self.bus.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


class DevOperator:
    def __init__(self):
        if port_open(PORT):
            raise RuntimeError(f"port {PORT} is taken: another dev operator app runs")
        self.proc = subprocess.Popen(
            ["python3", os.path.join(ROOT, "tools", "dev-operator", "server.py"), "--port", str(PORT), "--extra", PAGES],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: port_open(PORT), what="dev operator app")

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


class App:
    """The real program with its own home, config, data and runtime folders."""

    def __init__(self, display, extra_env=None, home=None, binary=None):
        self.display = display
        self.home = home or tempfile.mkdtemp(prefix="orvane-home-")
        self.socket = os.path.join(self.home, "automation.sock")
        runtime = os.path.join(self.home, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env = {
            **os.environ,
            "DISPLAY": display.name,
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "ORVANE_AUTOMATION_SOCKET": self.socket,
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            # Tests follow calls through the log one by one; the log's own
            # test keeps the program's limit.
            "ORVANE_TEST_CALLS_LOGGED": "1000000",
        }
        self.env.pop("WAYLAND_DISPLAY", None)
        if hasattr(display, "adjust_env"):
            display.adjust_env(self.env)
        if extra_env:
            self.env.update(extra_env)
        self.log = open(os.path.join(self.home, "stdout.log"), "w")
        self.proc = subprocess.Popen([binary or BINARY], env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        wait_until(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, what="automation socket")
        if self.proc.poll() is not None:
            raise RuntimeError("the program ended at start: " + self.output())
        # The socket file exists from bind(); it takes connections from listen().
        def connect():
            s = socket.socket(socket.AF_UNIX)
            try:
                s.connect(self.socket)
                return s
            except ConnectionRefusedError:
                s.close()
                if self.proc.poll() is not None:
                    raise RuntimeError("the program ended at start: " + self.output())
                return None
        self.sock = wait_until(connect, what="automation channel")
        self.sock.settimeout(60)
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def reconnect(self, timeout=30):
        """After the program restarted by exec'ing itself: waits until the old
        image's channel closes, then connects to the new image's."""
        self.sock.settimeout(timeout)
        try:
            while self.reader.readline():
                pass
        except ConnectionResetError:
            pass
        self.reader.close()
        self.sock.close()

        def connect():
            # A connection counts once it answers: the old image's listener
            # may outlive its connections by a moment while exec closes them.
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            reader = s.makefile("r", encoding="utf-8")
            try:
                s.connect(self.socket)
                s.sendall(b'{"op":"windows"}\n')
                if reader.readline():
                    return s, reader
            except OSError:  # not listening yet, or the old image's file
                pass
            reader.close()
            s.close()
            return None
        self.sock, self.reader = wait_until(connect, timeout, 0.1, "automation channel of the restarted program")
        self.sock.settimeout(60)

    def output(self):
        self.log.flush()
        with open(os.path.join(self.home, "stdout.log")) as f:
            return f.read()

    def request(self, **req):
        self.sock.sendall((json.dumps(req) + "\n").encode())
        line = self.reader.readline()
        if not line:
            raise RuntimeError("automation channel closed: " + self.output()[-2000:])
        return json.loads(line)

    def windows(self):
        return {w["label"]: w for w in self.request(op="windows")["value"]}

    def window(self, label):
        return self.windows().get(label)

    def eval(self, label, body, timeout=30):
        """Runs a function body in the window's page; its value (promises awaited)."""
        answer = self.request(op="eval", label=label, script=body, timeout=timeout)
        if not answer["ok"]:
            raise RuntimeError(answer["error"])
        return answer["value"]

    def try_eval(self, label, body, timeout=3):
        """Like eval, but None when the document was replaced or is not ready."""
        try:
            return self.eval(label, body, timeout)
        except RuntimeError:
            return None

    def load(self, label, url, timeout=20):
        """The shell's own load of url in the window (not a page's navigation),
        once the new document is ready."""
        answer = self.request(op="load", label=label, url=url)
        if not answer["ok"]:
            raise RuntimeError(answer["error"])
        wait_until(lambda: self.try_eval(label, "return location.href === %s && document.readyState === 'complete'"
                                         " && !!window.__ORVANE__" % json.dumps(url)), timeout, 0.1, f"{url} in {label}")

    def invoke(self, label, command, args=None):
        """Calls a command from the window's current page: {"ok":..., "value"|"error":...}."""
        body = ("try { return {ok: true, value: await window.__ORVANE__.invoke(%s, %s)}; }"
                " catch (e) { return {ok: false, error: String(e)}; }") % (json.dumps(command), json.dumps(args or {}))
        return self.eval(label, body)

    def invoke_beside_healthcheck(self, label, command, args=None, timeout=120):
        """Calls a command from the window's current page and, while it is
        still waiting for its answer, `healthcheck` from the same page:
        (the command's answer as invoke() gives it, whether healthcheck was
        answered "ok" before the command was). Order of events, not timing."""
        body = ("const first = window.__ORVANE__.invoke(%s, %s).then((value) => ({ok: true, value}),"
                " (e) => ({ok: false, error: String(e)}));"
                "let answered = false; first.then(() => { answered = true; });"
                "const health = await window.__ORVANE__.invoke('healthcheck');"
                "const beside = health === 'ok' && !answered;"
                "return [await first, beside];") % (json.dumps(command), json.dumps(args or {}))
        answer, beside = self.eval(label, body, timeout=timeout)
        return answer, beside

    def wait_loaded(self, label, url_prefix=None, timeout=20):
        def ready():
            w = self.window(label)
            if not w or (url_prefix and not w["uri"].startswith(url_prefix)):
                return False
            try:
                return self.eval(label, "return document.readyState === 'complete' && !!window.__ORVANE__", timeout=3)
            except RuntimeError:
                return False
        return wait_until(ready, timeout, 0.1, f"{label} loaded")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(10)
        self.log.close()
        shutil.rmtree(self.home, ignore_errors=True)


class ScriptedCli:
    """Mixed in before a test case class: the program finds the fake CLI first
    on PATH, in its script mode. Every run sources cls.script and notes what it
    got under cls.record; both live in cls.work, removed after the class.
    prepare() writes what the class needs there before the program starts and
    returns more environment for the program."""

    @classmethod
    def prepare(cls):
        return {}

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="orvane-cli-")
        cls.script = os.path.join(cls.work, "claude.sh")
        cls.record = os.path.join(cls.work, "rec")
        try:
            more = cls.prepare()
            cls.extra_env = {"PATH": FAKE_CLI_DIR + ":" + path_without_claude(), "FAKE_CLAUDE_SCENARIO": "script",
                             "FAKE_CLAUDE_SCRIPT": cls.script, "FAKE_CLAUDE_RECORD": cls.record, **more}
            super().setUpClass()
        except Exception:
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.work, ignore_errors=True)


class DisplayTestCase(unittest.TestCase):
    """A test class with a display of its own (cls.display)."""

    def screenshot(self, name):
        path = os.path.join(ARTIFACTS, name + ".png")
        return self.display.screenshot(path)


class AppTestCase(DisplayTestCase):
    """One display, dev operator app and program per test class."""

    wm = True
    extra_env = None

    @classmethod
    def setUpClass(cls):
        cls.display = Display(wm=cls.wm)
        cls.operator = DevOperator()
        try:
            cls.app = App(cls.display, cls.extra_env)
            cls.app.wait_loaded("main", OPERATOR)
        except Exception:
            cls.operator.close()
            cls.display.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.operator.close()
        cls.display.close()


class TrayHostTestCase(DisplayTestCase):
    """One display with a tray host (there before the program, as on a
    desktop) and the dev operator app per test class; the tests start the
    programs."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.trayer = cls.display.start_trayer()
        try:
            cls.operator = DevOperator()
        except Exception:
            cls.trayer.terminate()
            cls.display.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.operator.close()
        cls.trayer.terminate()
        cls.trayer.wait(5)
        cls.display.close()
