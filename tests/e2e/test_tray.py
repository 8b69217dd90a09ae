"""The tray icon and its menu (hosted by trayer), and the four global
shortcuts, driven with real pointer clicks and key presses."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

from orvane import App, BINARY, Display, OPERATOR, TrayHostTestCase, wait_until

FAKE_CLI = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures", "fake-claude")
# A distinctive argument for the fake CLI's sleepers, so the test can find
# exactly the processes it left behind.
HANG_MARKER = "287.113"

MENU = ["Open OrvaneOS", "Pim (Local Brain)", "Brain (Vault)", "Browser", "Terminal", "Toggle Fullscreen",
        "Quit OrvaneOS"]
LOCAL_WINDOWS = ("pim-local", "brain", "browser", "terminal")


def geometry(display, window):
    """(x, y, width, height) of an X window."""
    info = {}
    for line in display.xdotool("getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        info[key] = int(value) if value.lstrip("-").isdigit() else value
    return info["X"], info["Y"], info["WIDTH"], info["HEIGHT"]


def main_window_id(display):
    """The X window of main: the program's one large window named OrvaneOS
    (the tray icon bears the name too, the menu and GTK's leader are small)."""
    def ids(*criteria):
        return set(display.xdotool("search", "--onlyvisible", *criteria, check=False).split())
    found = [xid for xid in ids("--classname", "^com\\.orvaneos\\.desktop$") & ids("--name", "^OrvaneOS$")
             if geometry(display, xid)[2] >= 800]
    assert len(found) == 1, found
    return found[0]


def sleepers(marker):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv[:2] == [b"sleep", marker.encode()]:
            found.append(int(pid))
    return found


class TrayTest(TrayHostTestCase):
    extra_env = {"PATH": FAKE_CLI + os.pathsep + os.environ["PATH"], "FAKE_CLAUDE_SCENARIO": "hang",
                 "FAKE_CLAUDE_MARKER": HANG_MARKER}

    @classmethod
    def setUpClass(cls):
        cls.record = tempfile.mkdtemp(prefix="orvane-fake-cli-")
        cls.extra_env = {**cls.extra_env, "FAKE_CLAUDE_RECORD": cls.record}
        super().setUpClass()
        try:
            # The display's own session bus has no StatusNotifierWatcher on
            # it: the icon goes to the X11 system tray.
            cls.app = App(cls.display, cls.extra_env)
            cls.app.wait_loaded("main", OPERATOR)
        except Exception:
            super().tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        super().tearDownClass()
        for pid in sleepers(HANG_MARKER):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    # --- helpers --------------------------------------------------------

    def setUp(self):
        self.bring_main_to_known_state()

    def bring_main_to_known_state(self):
        """Local windows closed, main shown, not full screen, focused."""
        for label in LOCAL_WINDOWS:
            if self.app.window(label):
                self.app.request(op="close", label=label)
        wait_until(lambda: set(self.app.windows()) == {"main"}, what="only main left")
        if self.main()["fullscreen"]:
            self.leave_fullscreen_through_the_menu()
        if not self.main()["visible"] or self.main()["minimized"]:
            self.click_icon(1)
        self.activate_main()

    def main(self):
        return self.app.window("main")

    def stable_main(self):
        """main's state once the window manager has stopped moving it."""
        last = [None]

        def settled():
            now = self.main()
            same, last[0] = now == last[0], now
            return now if same else None
        return wait_until(settled, interval=0.2, what="main settled")

    def leave_fullscreen_through_the_menu(self):
        # A focused full-screen window covers the tray, as on any desktop:
        # another window takes the focus first, so the tray is reachable.
        self.app.invoke("main", "ui_open_brain")
        wait_until(lambda: self.app.window("brain") and self.app.window("brain")["focused"], what="brain focused")
        self.click_menu("Toggle Fullscreen")
        wait_until(lambda: not self.main()["fullscreen"], what="main leaves full screen")
        self.app.request(op="close", label="brain")

    def main_xid(self):
        # The tray icon bears the same name: match the class too. Found once,
        # while main is mapped; main is never destroyed.
        if not getattr(type(self), "_main_xid", None):
            type(self)._main_xid = main_window_id(self.display)
        return type(self)._main_xid

    def activate_main(self):
        self.display.xdotool("windowactivate", "--sync", self.main_xid(), check=False)
        wait_until(lambda: self.main()["focused"] and self.main()["visible"], what="main focused")

    def minimize_main(self):
        self.display.xdotool("windowminimize", "--sync", self.main_xid())
        wait_until(lambda: self.main()["minimized"], what="main minimised")

    def tray_icon(self):
        return wait_until(lambda: self.display.xdotool("search", "--classname", "main-tray", check=False).split(),
                          what="tray icon")[0]

    def click_icon(self, button):
        icon = self.tray_icon()
        x, y, w, h = geometry(self.display, icon)
        self.display.xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", str(button))

    def menu_window(self):
        """The popped-up menu: a small visible window of the program."""
        for xid in self.display.xdotool("search", "--onlyvisible", "--classname", "orvaneos", check=False).split():
            x, y, w, h = geometry(self.display, xid)
            if w < 400 and h < 400:
                return xid, (x, y, w, h)
        return None

    def click_menu(self, text):
        self.click_icon(3)
        _, (x, y, w, h) = wait_until(self.menu_window, what="tray menu")
        # Seven plain items of equal height, no separators.
        row = h / len(MENU)
        self.display.xdotool("mousemove", str(x + w // 2), str(int(y + (MENU.index(text) + 0.5) * row)))
        time.sleep(0.2)  # let the menu see the pointer before the click
        self.display.xdotool("click", "1")
        wait_until(lambda: self.menu_window() is None, what="menu closed")

    def key(self, combination):
        self.display.xdotool("key", combination)

    # --- tests ----------------------------------------------------------

    def test_01_icon_appears_in_the_tray(self):
        icon = self.tray_icon()
        x, y, w, h = geometry(self.display, icon)
        self.assertGreater(x, 1500)  # inside trayer at the top right
        self.assertLess(y, 24)
        name = self.display.xdotool("getwindowname", icon).strip()
        self.assertEqual(name, "OrvaneOS")
        self.screenshot("tray-icon")

    def test_02_left_click_shows_restores_and_focuses_main(self):
        # Hidden through its close button.
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.main()["visible"], what="main hidden")
        self.click_icon(1)
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="main back")
        # Minimised.
        self.minimize_main()
        self.click_icon(1)
        wait_until(lambda: not self.main()["minimized"] and self.main()["focused"], what="main restored")

    def test_03_right_click_shows_the_menu_and_leaves_main_alone(self):
        before = self.stable_main()
        self.click_icon(3)
        wait_until(self.menu_window, what="tray menu")
        self.screenshot("tray-menu")
        self.display.xdotool("key", "Escape")
        wait_until(lambda: self.menu_window() is None, what="menu closed")
        after = wait_until(lambda: self.main() if self.main()["focused"] else None, 5, what="main focused again")
        self.assertEqual(after, before)
        # A hidden main stays hidden.
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.main()["visible"], what="main hidden")
        self.click_icon(3)
        wait_until(self.menu_window, what="tray menu")
        self.display.xdotool("key", "Escape")
        wait_until(lambda: self.menu_window() is None, what="menu closed")
        time.sleep(0.3)
        self.assertFalse(self.main()["visible"])

    def test_04_menu_openers_and_open(self):
        for text, label in (("Pim (Local Brain)", "pim-local"), ("Brain (Vault)", "brain"), ("Browser", "browser"),
                            ("Terminal", "terminal")):
            self.click_menu(text)
            self.app.wait_loaded(label, "orvaneos://localhost/")
            wait_until(lambda: self.app.window(label)["focused"], what=f"{label} focused")
        # Again on an existing window: still one, focused.
        self.click_menu("Brain (Vault)")
        wait_until(lambda: self.app.window("brain")["focused"], what="brain focused again")
        self.assertEqual(sorted(self.app.windows()), sorted(("main",) + LOCAL_WINDOWS))
        self.screenshot("tray-menu-openers")
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.main()["visible"], what="main hidden")
        self.click_menu("Open OrvaneOS")
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="main opened")

    def test_05_fullscreen_twice_restores_size_and_position(self):
        before = self.stable_main()
        self.click_menu("Toggle Fullscreen")
        wait_until(lambda: self.main()["fullscreen"], what="full screen")
        wait_until(lambda: (self.main()["width"], self.main()["height"]) == (1600, 1000), what="screen size")
        self.assertTrue(self.main()["focused"])
        self.screenshot("tray-fullscreen")
        self.leave_fullscreen_through_the_menu()
        keys = ("x", "y", "width", "height")
        wait_until(lambda: all(self.main()[k] == before[k] for k in keys), what="former geometry")
        wait_until(lambda: self.main()["focused"], what="main focused")

    def test_06_ctrl_shift_v_toggles_main(self):
        self.key("ctrl+shift+v")
        wait_until(lambda: not self.main()["visible"], what="hidden by the toggle")
        self.key("ctrl+shift+v")
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="back by the toggle")
        # Visible but behind another window: brought to the front, not hidden.
        self.click_menu("Brain (Vault)")
        self.app.wait_loaded("brain")
        wait_until(lambda: self.app.window("brain")["focused"], what="brain in front")
        self.assertTrue(self.main()["visible"])
        self.key("ctrl+shift+v")
        wait_until(lambda: self.main()["focused"], what="main to the front")
        time.sleep(0.3)
        self.assertTrue(self.main()["visible"])
        # Minimised: restored.
        self.minimize_main()
        self.key("ctrl+shift+v")
        wait_until(lambda: not self.main()["minimized"] and self.main()["focused"], what="main restored")

    def test_07_openers_with_and_without_lock_keys(self):
        cases = ((None, "ctrl+alt+t", "terminal"), (None, "ctrl+alt+b", "browser"), (None, "ctrl+alt+n", "brain"),
                 ("Num_Lock", "ctrl+alt+t", "terminal"), ("Num_Lock", "ctrl+alt+b", "browser"),
                 ("Caps_Lock", "ctrl+alt+n", "brain"), ("Caps_Lock", "ctrl+alt+t", "terminal"))
        for lock, combination, label in cases:
            with self.subTest(lock=lock, keys=combination):
                self.bring_main_to_known_state()
                if lock:
                    self.key(lock)
                    self.assertIn(f"{lock.replace('_', ' ')}: on", self.lock_states())
                try:
                    self.key(combination)
                    self.app.wait_loaded(label, "orvaneos://localhost/")
                    wait_until(lambda: self.app.window(label)["focused"], what=f"{label} focused")
                    # Pressed again on the open window: focus it, make no second one.
                    self.activate_main()
                    self.key(combination)
                    wait_until(lambda: self.app.window(label)["focused"], what=f"{label} focused again")
                finally:
                    if lock:
                        self.key(lock)
                        self.assertIn(f"{lock.replace('_', ' ')}: off", self.lock_states())

    def lock_states(self):
        out = subprocess.run(["xset", "q"], env={**os.environ, "DISPLAY": self.display.name}, capture_output=True,
                             text=True).stdout
        return " ".join(out.split())

    def test_99_quit_ends_with_status_0_while_a_turn_runs(self):
        self.assertEqual(self.app.invoke("main", "save_mcp_token", {"token": "orv_tray_test_token_0123456789"}),
                         {"ok": True, "value": None})
        self.app.eval("main", "window.__turn = window.__ORVANE__.invoke('send_turn', {message: 'hello'});"
                              " window.__turn.then(() => { window.__answered = true; }, () => {"
                              " window.__answered = true; }); return null")
        wait_until(lambda: os.path.exists(os.path.join(self.record, "stdin")), what="the CLI running")
        wait_until(lambda: sleepers(HANG_MARKER), what="the CLI waiting")
        self.assertIsNone(self.app.proc.poll())
        self.click_menu("Quit OrvaneOS")
        self.assertEqual(self.app.proc.wait(10), 0)
        self.assertIn("event loop ended", self.app.output())


if __name__ == "__main__":
    unittest.main()
