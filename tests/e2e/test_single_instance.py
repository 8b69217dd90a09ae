"""One running instance per session: a second start hands over and ends
before it opens any window, nothing a killed instance leaves behind stops the
next start, and a holder of the guard that does not answer is never run
beside."""
import fcntl
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import time

from orvane import App, AppTestCase, BINARY, Display, OPERATOR, wait_until
from test_tray import main_window_id


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def descendants(root):
    found, frontier = set(), {root}
    pids = [int(p) for p in os.listdir("/proc") if p.isdigit()]
    while frontier:
        frontier = {p for p in pids if parent_of(p) in frontier} - found
        found |= frontier
    return found


def webkit_processes():
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKit"):
                    found.add(int(pid))
        except OSError:
            pass
    return found


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def log_file(home):
    """The program's log file in the data folder of this home."""
    found = glob.glob(os.path.join(home, ".local", "share", "*", "logs", "*.log"))
    assert len(found) == 1, found
    return found[0]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


NOT_ANSWERING = "OrvaneOS is running but not answering."
# The second start's wait for an answer, short for the tests.
QUICK_WAIT = {"ORVANE_HANDOVER_WAIT_MS": "1500"}


def guard_files(home):
    return sorted(n for n in os.listdir(os.path.join(home, "run")) if n.startswith("com.orvaneos.desktop."))


class SingleInstanceTest(AppTestCase):
    def second_start(self, *args, app=None, cwd=None):
        """Runs the program again in the first one's session; its exit status and output."""
        app = app or self.app
        started = time.monotonic()
        proc = subprocess.run([BINARY, *args], env=app.env, cwd=cwd or tempfile.gettempdir(), capture_output=True,
                              text=True, timeout=30)
        return proc.returncode, proc.stdout + proc.stderr, time.monotonic() - started

    def main(self, app=None):
        return (app or self.app).window("main")

    def test_01_second_start_exits_0_and_brings_a_hidden_main_forward(self):
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.main()["visible"], what="main hidden")
        windows_before = set(self.app.windows())
        status, output, _ = self.second_start("--flag", "two words", "ünïcode", "")
        self.assertEqual(status, 0, output)
        self.assertIn("handed over", output)
        self.assertNotIn("created main", output)  # no window in the second process
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="main forward")
        self.assertEqual(set(self.app.windows()), windows_before)
        self.assertIn("a second start handed over (4 arguments)", self.app.output())
        # Exactly one program process runs in this session.
        self.assertIsNone(self.app.proc.poll())

    def test_02_second_start_restores_a_minimised_main(self):
        xid = main_window_id(self.display)
        self.display.xdotool("windowminimize", "--sync", xid)
        wait_until(lambda: self.main()["minimized"], what="main minimised")
        status, output, _ = self.second_start()
        self.assertEqual(status, 0, output)
        wait_until(lambda: not self.main()["minimized"] and self.main()["focused"], what="main restored")

    def test_03_a_killed_instance_never_blocks_the_next_start(self):
        # A display of its own: the shortcuts of self.app are held on this one.
        display = Display()
        self.addCleanup(display.close)
        # The killed instance's lock file and socket stay behind.
        first = App(display, home=tempfile.mkdtemp(prefix="orvane-home-"))
        home = first.home
        try:
            first.wait_loaded("main", OPERATOR)
            leftovers = guard_files(home)
            self.assertEqual(leftovers, ["com.orvaneos.desktop.lock", "com.orvaneos.desktop.sock"])
            # A shell of the terminal outlives the program: it must not keep the guard.
            self.assertEqual(first.invoke("main", "ui_open_terminal"), {"ok": True, "value": None})
            first.wait_loaded("terminal", "orvaneos://localhost/")
            children = wait_until(lambda: descendants(first.proc.pid) - webkit_processes(), what="the shell")
            self.addCleanup(kill_all, children)
            os.kill(first.proc.pid, signal.SIGKILL)
            first.proc.wait(10)
            self.assertTrue(any(alive(pid) for pid in children))
            self.assertEqual(guard_files(home), leftovers)
            first.sock.close()
            first.log.close()
            os.unlink(first.socket)  # the test channel's own leftover, not the program's

            second = App(display, home=home)
            try:
                second.wait_loaded("main", OPERATOR)
                self.assertIn("running instance", second.output())
                self.assertNotIn("does not answer", second.output())
                # And it owns the hand-over socket now.
                second.request(op="close", label="main")
                wait_until(lambda: not self.main(second)["visible"], what="main hidden")
                status, output, _ = self.second_start("again", app=second)
                self.assertEqual(status, 0, output)
                wait_until(lambda: self.main(second)["visible"], what="main forward")
            finally:
                second.close()
        finally:
            if first.proc.poll() is None:
                os.killpg(first.proc.pid, signal.SIGKILL)
                first.proc.wait(10)
                first.close()

    def test_04_a_holder_that_never_answers_is_never_run_beside(self):
        """A process holding the guard's lock with nobody listening: the second
        start waits, says so and fails, and opens no log of its own."""
        home = tempfile.mkdtemp(prefix="orvane-home-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        runtime = os.path.join(home, "run")
        os.makedirs(runtime, mode=0o700)
        env = {**self.app.env, **QUICK_WAIT, "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
               "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "ORVANE_AUTOMATION_SOCKET": os.path.join(home, "automation.sock")}
        env.pop("DISPLAY")  # and no display: standard output is all the user gets
        with open(os.path.join(runtime, "com.orvaneos.desktop.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            started = time.monotonic()
            proc = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=30)
            waited = time.monotonic() - started
        self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
        self.assertIn(NOT_ANSWERING, proc.stdout)
        self.assertNotIn("running instance", proc.stdout)
        self.assertGreaterEqual(waited, 1.5)
        self.assertFalse(os.path.exists(os.path.join(home, ".local")), "no log folder, no data folder")
        self.assertFalse(os.path.exists(env["ORVANE_AUTOMATION_SOCKET"]))

    def test_05_a_stopped_instance_gets_a_message_box_and_keeps_its_log(self):
        """The running instance stops answering (SIGSTOP): a second start shows
        the user a message box and no window of its own, ends with a failure
        once it is closed, and the instance's log stays byte for byte."""
        log = log_file(self.app.home)
        os.kill(self.app.proc.pid, signal.SIGSTOP)
        try:
            before = read_bytes(log)
            second = subprocess.Popen([BINARY], env={**self.app.env, **QUICK_WAIT}, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True)
            try:
                def visible_windows():
                    return self.display.xdotool("search", "--onlyvisible", "--pid", str(second.pid),
                                                check=False).split()
                windows = wait_until(visible_windows, what="the message box")
                self.assertEqual(len(windows), 1, "the message box only")
                kind = subprocess.run(["xprop", "-id", windows[0], "_NET_WM_WINDOW_TYPE"], capture_output=True,
                                      text=True, env={**os.environ, "DISPLAY": self.display.name}).stdout
                self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", kind)
                self.assertEqual(self.display.xdotool("getwindowname", windows[0]).strip(), "OrvaneOS")
                self.screenshot("not-answering")
                self.assertIsNone(second.poll(), "it waits for the user")
                self.display.xdotool("windowactivate", "--sync", windows[0])
                self.display.xdotool("key", "--clearmodifiers", "Return")
                output, _ = second.communicate(timeout=20)
            finally:
                if second.poll() is None:
                    second.kill()
                    second.wait(10)
            self.assertEqual(second.returncode, 1, output)
            self.assertIn(NOT_ANSWERING, output)
            self.assertEqual(read_bytes(log), before)
        finally:
            os.kill(self.app.proc.pid, signal.SIGCONT)
        # Woken up, the instance still takes the hand-over sent while it slept.
        wait_until(lambda: "a second start handed over (0 arguments)" in self.app.output(), what="the late hand-over")
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
