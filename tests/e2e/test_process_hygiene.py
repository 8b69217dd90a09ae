"""Nothing the program starts outlives what it was started for: closing the
terminal window ends its shell, CLI runs go on to their own end whichever
window closes, and every way of ending the program (the tray's Quit, SIGTERM)
ends every child first. The
process table is read through /proc: descendants by parent link, and the
members of every process group and session one of them leads."""
import glob
import json
import os
import signal
import subprocess
import tempfile
import time
import unittest

from orvane import App, AppTestCase, OPERATOR, TrayHostTestCase, comm, descendants, proc_table, wait_until

FAKE_CLI = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "fake-claude")
TOKEN = "orv_hygiene_token_0123456789_zz"


def marker_for(tag):
    # A sleep duration (seconds) unlikely to appear anywhere else.
    return f"{tag}{os.getpid() % 100000}.31"


# Without a session bus GLib starts one for the X display (D-Bus autolaunch);
# it belongs to the display, outlives any one program by design and ends with
# the display. Everything else the program starts is its own business.
DISPLAY_BUS = ("dbus-launch", "dbus-daemon")


def ours(procs):
    return {pid: info for pid, info in procs.items() if comm(pid) not in DISPLAY_BUS}


def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def with_marker(marker):
    """Running processes whose command line names the marker."""
    return [pid for pid, (_, _, _, state, _) in proc_table().items()
            if state != "Z" and marker in cmdline(pid)]


def describe(procs):
    return "; ".join(f"{pid} {info[3]} {cmdline(pid)}" for pid, info in sorted(procs.items()))


def still_there(snapshot):
    """Processes of an earlier snapshot that still run (same pid and start)."""
    now = proc_table()
    return {pid: info for pid, info in snapshot.items()
            if pid in now and now[pid][4] == info[4] and now[pid][3] not in ("Z", "X")}


def cli_processes(app_pid):
    """The program's CLI runs and whatever they started: not the web engine's helpers."""
    return {pid: info for pid, info in descendants(app_pid).items()
            if "fake-claude" in cmdline(pid) or "sleep" in cmdline(pid)}


def zombies_of(app_pid):
    return [pid for pid, (ppid, _, _, state, _) in proc_table().items() if ppid == app_pid and state == "Z"]


class WindowCloseTest(AppTestCase):
    """Closing the terminal window ends its shell; a CLI run goes on whichever
    window that started it closes."""

    marker = marker_for("6")
    extra_env = {"PATH": FAKE_CLI + os.pathsep + os.environ["PATH"], "FAKE_CLAUDE_SCENARIO": "hang",
                 "FAKE_CLAUDE_MARKER": marker, "SHELL": "/bin/bash"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        assert cls.app.invoke("main", "save_mcp_token", {"token": TOKEN}) == {"ok": True, "value": None}
        cls.vault = tempfile.mkdtemp(prefix="orvane-vault-")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for pid in with_marker(cls.marker):
            os.kill(pid, signal.SIGKILL)
        subprocess.run(["rm", "-rf", cls.vault], check=False)

    def tearDown(self):
        # Whatever a failed test left running is not the next test's business.
        for pid in with_marker(self.marker):
            os.kill(pid, signal.SIGKILL)

    def open(self, label, opener, page):
        self.assertEqual(self.app.invoke("main", opener), {"ok": True, "value": None})
        self.app.wait_loaded(label, f"orvaneos://localhost/{page}")

    def start(self, label, command, args):
        """Calls a command from the page without waiting for its answer."""
        self.app.eval(label, "window.__ORVANE__.invoke(%r, %s).then(() => {}, () => {}); return null"
                      % (command, json.dumps(args)))

    def close_and_check(self, label):
        before = cli_processes(self.app.proc.pid)
        self.assertTrue(before)
        self.app.request(op="close", label=label)
        wait_until(lambda: label not in self.app.windows(), what=f"{label} closed")
        wait_until(lambda: not still_there(before), timeout=10,
                   what=f"the runs of {label} ended: {describe(still_there(before))}")
        self.assertEqual(with_marker(self.marker), [])
        wait_until(lambda: not zombies_of(self.app.proc.pid), timeout=5, what="children reaped")
        self.assertIsNone(self.app.proc.poll())

    def close_and_keep(self, label):
        """The close routing runs before the window goes away: once it is gone,
        whatever the close would have ended is already dead."""
        running = cli_processes(self.app.proc.pid)
        self.assertTrue(running)
        self.app.request(op="close", label=label)
        wait_until(lambda: label not in self.app.windows(), what=f"{label} closed")
        self.assertEqual(still_there(running), running)
        self.assertIsNone(self.app.proc.poll())

    def test_local_windows_closed_during_their_runs(self):
        cases = (("brain", "ui_open_brain", "brain.html", "vault_chat", {"message": "tidy up"}),
                 ("browser", "ui_open_browser", "browser.html", "brain_complete",
                  {"systemPrompt": "s", "userPrompt": "plan", "timeoutSecs": 1800}),
                 ("pim-local", "ui_open_pim", "index.html", "send_turn", {"message": "hello"}))
        for label, opener, page, command, args in cases:
            with self.subTest(label):
                self.open(label, opener, page)
                if command == "vault_chat":
                    self.assertEqual(self.app.invoke(label, "vault_set_path", {"path": self.vault}),
                                     {"ok": True, "value": self.vault})
                self.start(label, command, args)
                wait_until(lambda: len(with_marker(self.marker)) >= 5, what=f"the CLI of {command} waiting")
                self.close_and_keep(label)
                for pid in with_marker(self.marker):
                    os.kill(pid, signal.SIGKILL)
                wait_until(lambda: not zombies_of(self.app.proc.pid), timeout=5, what="the run reaped")

    def test_terminal_window_closed_with_jobs_running(self):
        self.open("terminal", "ui_open_terminal", "terminal.html")
        wait_until(lambda: "call term_open from terminal" in self.app.output(), what="the session opened")
        m = self.marker
        # A background job, a job whose parent left (tied to the shell by its
        # session only) and a foreground program.
        self.assertEqual(self.app.invoke("terminal", "term_write",
                                         {"data": f"sleep {m} & (sleep {m} &); sleep {m}\n"}),
                         {"ok": True, "value": None})
        wait_until(lambda: len(with_marker(m)) >= 3, what="the jobs running")
        self.close_and_check("terminal")

    def test_main_hidden_keeps_its_turn(self):
        """main is only hidden by its close: a turn it started goes on."""
        self.start("main", "send_turn", {"message": "hello"})
        wait_until(lambda: len(with_marker(self.marker)) >= 5, what="the turn's CLI waiting")
        running = cli_processes(self.app.proc.pid)
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.app.window("main")["visible"], what="main hidden")
        time.sleep(0.5)
        self.assertEqual(still_there(running), running)
        self.app.eval("main", "return null")  # the page still runs


class QuitTest(TrayHostTestCase):
    """Each way of ending the program, with a turn, a completion and a terminal
    session running: it exits with 0 and leaves nothing behind."""

    marker = marker_for("7")

    def setUp(self):
        self.app = App(self.display, {"PATH": FAKE_CLI + os.pathsep + os.environ["PATH"],
                                      "FAKE_CLAUDE_SCENARIO": "hang", "FAKE_CLAUDE_MARKER": self.marker,
                                      "SHELL": "/bin/bash"})
        self.app.wait_loaded("main", OPERATOR)

    def tearDown(self):
        self.app.close()
        for pid in with_marker(self.marker):
            os.kill(pid, signal.SIGKILL)

    def start_everything(self):
        app, m = self.app, self.marker
        self.assertEqual(app.invoke("main", "save_mcp_token", {"token": TOKEN}), {"ok": True, "value": None})
        for command, args in (("send_turn", {"message": "hello"}),
                              ("brain_complete", {"systemPrompt": "s", "userPrompt": "q"})):
            app.eval("main", "window.__ORVANE__.invoke(%r, %s).then(() => {}, () => {}); return null"
                     % (command, json.dumps(args)))
        self.assertEqual(app.invoke("main", "ui_open_terminal"), {"ok": True, "value": None})
        app.wait_loaded("terminal", "orvaneos://localhost/terminal.html")
        wait_until(lambda: "call term_open from terminal" in app.output(), what="the session opened")
        app.invoke("terminal", "term_write", {"data": f"sleep {m} & (sleep {m} &); sleep {m}\n"})
        # Two CLI runs of five sleepers each, three in the shell.
        wait_until(lambda: len(with_marker(m)) >= 13, what="everything running")
        snapshot = descendants(app.proc.pid)
        self.assertTrue(any("bash" in cmdline(pid) and info[2] == pid for pid, info in snapshot.items()),
                        "the shell leads a session of its own")
        # The token reaches the CLI only inside its configuration file.
        for pid in snapshot:
            for part in ("cmdline", "environ"):
                try:
                    with open(f"/proc/{pid}/{part}", "rb") as f:
                        self.assertNotIn(b"hygiene_token", f.read(), f"{pid} {part}")
                except OSError:
                    pass
        return snapshot

    def check_nothing_left(self, snapshot):
        self.assertEqual(self.app.proc.wait(15), 0)
        self.assertIn("event loop ended", self.app.output())
        # The web engine's helpers end once their connection to the program is
        # gone; the rest was ended before the program exited.
        wait_until(lambda: not ours(still_there(snapshot)), timeout=15,
                   what=f"no process left: {describe(ours(still_there(snapshot)))}")
        # Zombies of processes that died with the program or after it are
        # reaped by init, on its own time.
        wait_until(lambda: not ours(descendants(self.app.proc.pid)), timeout=10,
                   what=f"nothing left in the program's groups: {describe(ours(descendants(self.app.proc.pid)))}")
        self.assertEqual(with_marker(self.marker), [])
        logs = glob.glob(os.path.join(self.app.home, ".local", "share", "*", "logs", "OrvaneOS.log"))
        self.assertEqual(len(logs), 1)
        with open(logs[0]) as f:
            log_text = f.read()
        self.assertIn("call save_mcp_token from main", log_text)
        for text in (log_text, self.app.output()):
            self.assertNotIn("hygiene_token", text)

    def test_tray_quit(self):
        snapshot = self.start_everything()
        self.display.click_tray_menu("Quit OrvaneOS")
        self.check_nothing_left(snapshot)

    def test_sigterm(self):
        snapshot = self.start_everything()
        self.app.proc.send_signal(signal.SIGTERM)
        self.check_nothing_left(snapshot)


if __name__ == "__main__":
    unittest.main()
