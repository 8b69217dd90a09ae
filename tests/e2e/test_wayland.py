"""The program in a Wayland session: weston's headless compositor with a
private session bus and no X display at all. weston injects no input, so the
tests drive the program through its automation channel and look at it through
weston's screenshots."""
import json
import os
import subprocess
import tempfile
import unittest

from orvane import ARTIFACTS, App, BINARY, DevOperator, Display, OPERATOR, WaylandDisplay, wait_until
from test_terminal import ROWS_JS

SITE = OPERATOR + "/t/browse/"



def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)


class WaylandSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = WaylandDisplay()
        try:
            cls.operator = DevOperator()
        except Exception:
            cls.display.close()
            raise
        try:
            cls.app = App(cls.display, {"SHELL": "/bin/sh"})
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

    def screenshot(self, name):
        return self.display.screenshot(os.path.join(ARTIFACTS, name + ".png"))

    def open_local(self, label, command):
        self.assertEqual(self.app.invoke("main", command), {"ok": True, "value": None})
        self.app.wait_loaded(label, "orvaneos://localhost/")

    def test_01_runs_as_a_wayland_client_and_answers_healthcheck(self):
        env = environment_of(self.app.proc.pid)
        self.assertNotIn(b"DISPLAY", env)
        self.assertEqual(env[b"WAYLAND_DISPLAY"], self.display.socket.encode())
        self.assertIn("GdkWaylandDisplay", self.app.output())
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        self.open_local("brain", "ui_open_brain")
        self.assertEqual(self.app.invoke("brain", "healthcheck"), {"ok": True, "value": "ok"})
        main = self.app.window("main")
        self.assertTrue(main["visible"])
        self.assertEqual((main["width"], main["height"]), (1280, 800))
        shot = self.screenshot("wayland-main-and-brain")
        self.assertGreater(os.path.getsize(shot), 10000, "weston's screenshot is missing or empty")

    def test_02_every_local_window_opens_and_closes(self):
        for label, command in (("pim-local", "ui_open_pim"), ("brain", "ui_open_brain"),
                               ("browser", "ui_open_browser"), ("terminal", "ui_open_terminal")):
            with self.subTest(label=label):
                self.open_local(label, command)
                self.assertTrue(self.app.window(label)["visible"])
        self.screenshot("wayland-local-windows")
        for label in ("pim-local", "brain", "browser", "terminal"):
            self.app.request(op="close", label=label)
        wait_until(lambda: set(self.app.windows()) == {"main"}, what="only main left")
        # main hides on close and comes back through app_navigate.
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.app.window("main")["visible"], what="main hidden")
        self.open_local("brain", "ui_open_brain")
        # The navigation replaces main's document after the call has answered:
        # wait for the new one, or a later call from main may go to the old.
        self.app.eval("main", "window.__before_navigation = true; return null")
        self.assertEqual(self.app.invoke("brain", "app_navigate", {"path": "/"}), {"ok": True, "value": None})
        wait_until(lambda: self.app.window("main")["visible"], what="main forward")
        wait_until(lambda: self.app.try_eval("main", "return !window.__before_navigation && "
                                             "document.readyState === 'complete' && !!window.__ORVANE__"),
                   what="main's new document")
        self.app.wait_loaded("main", OPERATOR)
        self.app.request(op="close", label="brain")

    def test_03_terminal_takes_input(self):
        self.open_local("terminal", "ui_open_terminal")
        wait_until(lambda: any(r.strip() for r in self.app.eval("terminal", ROWS_JS)), what="first prompt")
        # Into the emulator's own input field, as typed text arrives there.
        self.app.eval("terminal", """
          const field = document.querySelector('#term .xterm-helper-textarea');
          field.focus();
          field.dispatchEvent(new InputEvent('input', {data: 'echo $((6*7))-answer\\r', inputType: 'insertText'}));
          return null;""")
        wait_until(lambda: "42-answer" in self.app.eval("terminal", ROWS_JS), what="the command's output")
        self.screenshot("wayland-terminal")
        self.app.request(op="close", label="terminal")
        wait_until(lambda: "terminal" not in self.app.windows(), what="terminal closed")

    def test_04_browsing_view_loads_a_page(self):
        self.open_local("browser", "ui_open_browser")
        url = SITE + "plain.html"
        self.assertEqual(self.app.invoke("browser", "browse_open", {"url": url}), {"ok": True, "value": None})
        wait_until(lambda: self.app.try_eval(
            "browser-view", "return location.href === %s && document.readyState === 'complete'" % json.dumps(url)),
            what="page in the browsing view")
        text = self.app.invoke("browser", "browse_read")
        self.assertTrue(text["ok"], text)
        self.screenshot("wayland-browsing-view")
        self.app.request(op="close", label="browser")
        wait_until(lambda: "browser-view" not in self.app.windows(), what="browsing view closed with its control")

    def test_05_message_box_and_folder_picker_open(self):
        self.open_local("brain", "ui_open_brain")
        # A folder picker the user has not answered yet, and a page's alert.
        self.app.eval("brain", "window.__ORVANE__.invoke('dialog:open', {title: 'Pick a folder'}).catch(() => null);"
                               " return null")
        self.app.eval("brain", "setTimeout(() => alert('Hello from Wayland'), 10); return null")
        wait_until(lambda: self.app.try_eval("brain", "return 1", timeout=2) is None, what="the page waits on its box")
        self.screenshot("wayland-dialogs")
        self.assertIsNone(self.app.proc.poll())
        # Closing the window takes the box along; the program runs on.
        self.app.request(op="close", label="brain")
        wait_until(lambda: "brain" not in self.app.windows(), what="brain closed")
        self.assertEqual(self.app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})

    def test_06_without_a_shortcut_portal_it_says_so_once_and_runs(self):
        wait_until(lambda: "global shortcuts are not available" in self.app.output(), what="the shortcut notice")
        self.assertEqual(self.app.output().count("global shortcuts are not available"), 1)
        self.assertIsNone(self.app.proc.poll())

    def test_07_a_second_start_hands_over_its_activation_token(self):
        for variable in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"):
            with self.subTest(variable=variable):
                self.app.request(op="close", label="main")
                wait_until(lambda: not self.app.window("main")["visible"], what="main hidden")
                before = self.app.output().count("raising main with the activation token handed over")
                env = {k: v for k, v in self.app.env.items() if k not in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")}
                second = subprocess.run([BINARY, "--again"], env={**env, variable: "token-from-the-launcher"},
                                        cwd=tempfile.gettempdir(), capture_output=True, text=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
                wait_until(lambda: self.app.window("main")["visible"], what="main forward")
                self.assertEqual(self.app.output().count("raising main with the activation token handed over"),
                                 before + 1)

    def test_08_wayland_wins_when_an_x_display_is_there_too(self):
        # As under XWayland: both variables set.
        x = Display(wm=False)
        self.addCleanup(x.close)
        app = App(self.display, {"DISPLAY": x.name})
        self.addCleanup(app.close)
        app.wait_loaded("main", OPERATOR)
        self.assertEqual(environment_of(app.proc.pid)[b"DISPLAY"], x.name.encode())
        self.assertIn("GdkWaylandDisplay", app.output())
        wait_until(lambda: "global shortcuts are not available" in app.output(), what="the portal asked")
        self.assertNotIn("registered Ctrl+Shift+V", app.output())  # no key grabs on the X display
        self.assertEqual(app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})


if __name__ == "__main__":
    unittest.main()
