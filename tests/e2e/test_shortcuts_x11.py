"""Global shortcuts on X11: a combination another program holds, the user's
shortcuts.json, and Ctrl+Shift+V left to our terminal as its paste key. Real
key presses through xdotool; the other program is a real X client."""
import ctypes
import ctypes.util
import json
import os
import re
import subprocess
import tempfile
import unittest

from orvane import App, Display, DevOperator, OPERATOR, SYSTEM_PYTHON, wait_until
from session_services import SessionServices
from test_terminal import ROWS_JS
from test_tray import main_window_id

CONTROL, MOD1 = 1 << 2, 1 << 3
# The title of what the user is told, and the line our log writes then; the
# desktop notification repeats the title in its own log line.
NOTICE_TITLE = "Some OrvaneOS shortcuts are not available"
NOTICE = "[notice] " + NOTICE_TITLE
# Owns the clipboard with the text given until it is ended; Debian's GTK
# bindings, so the clipboard is served the way a desktop program serves it.
CLIPBOARD_OWNER = """
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
print("ready", flush=True)
Gtk.main()
"""


class Grabber:
    """Another X client holding a key combination, through Xlib itself."""

    def __init__(self, display_name, keysym, modifiers):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_int]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display_name.encode())
        assert self.dpy, "cannot open the display"
        code = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(keysym.encode()))
        root = self.x.XDefaultRootWindow(self.dpy)
        self.x.XGrabKey(self.dpy, code, modifiers, root, 0, 1, 1)  # GrabModeAsync
        self.x.XSync(self.dpy, 0)

    def close(self):
        self.x.XCloseDisplay(self.dpy)


class X11ShortcutsTest(unittest.TestCase):
    """A display, the dev operator app and a fresh program per test."""

    @classmethod
    def setUpClass(cls):
        cls.operator = DevOperator()

    @classmethod
    def tearDownClass(cls):
        cls.operator.close()

    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)

    def start(self, settings_text=None, extra_env=None):
        home = tempfile.mkdtemp(prefix="orvane-home-")
        if settings_text is not None:
            config = os.path.join(home, ".config", "com.orvaneos.desktop")
            os.makedirs(config)
            with open(os.path.join(config, "shortcuts.json"), "w") as f:
                f.write(settings_text)
        app = App(self.display, extra_env, home=home)
        self.addCleanup(app.close)
        app.wait_loaded("main", OPERATOR)
        return app

    def activate(self, title):
        """Gives the focus to our window of that title, as a user's click would."""
        if title == "OrvaneOS":
            xid = main_window_id(self.display)
        else:
            xid = wait_until(lambda: self.display.xdotool("search", "--onlyvisible", "--name", f"^{title}$",
                                                          check=False).split(), what=title)[-1]
        self.display.xdotool("windowactivate", "--sync", xid, check=False)

    def key(self, combination):
        self.display.xdotool("key", "--clearmodifiers", combination)

    def test_01_a_held_combination_is_told_once_and_the_rest_work(self):
        grabber = Grabber(self.display.name, "t", CONTROL | MOD1)
        self.addCleanup(grabber.close)
        services = SessionServices(self.display.bus)
        self.addCleanup(services.close)
        app = self.start()
        wait_until(lambda: "registered Ctrl+Alt+N" in app.output(), what="the shortcuts registered")
        out = app.output()
        self.assertIn("failed to register the shortcut Ctrl+Alt+T: another program holds this key combination", out)
        self.assertEqual(out.count(NOTICE), 1, out)
        self.assertIn("Ctrl+Alt+T is held by another program", out)
        # The user is told on the desktop too, in a notification of its own.
        notice = services.notifications_after(1, "the desktop notification")[0]
        settings = os.path.join(app.home, ".config", "com.orvaneos.desktop", "shortcuts.json")
        self.assertEqual((notice["app"], notice["summary"], notice["actions"]), ("OrvaneOS", NOTICE_TITLE, []))
        self.assertEqual(notice["body"], "Ctrl+Alt+T is held by another program.\n"
                                         f"Change or switch off OrvaneOS's shortcuts in {settings}.")
        self.assertIn("registered Ctrl+Shift+V", out)
        self.assertIn("registered Ctrl+Alt+B", out)
        self.assertNotIn("Failed to setup app", out)
        # The combinations it has still act; the held one stays the other program's.
        self.key("ctrl+alt+b")
        app.wait_loaded("browser", "orvaneos://localhost/")
        self.key("ctrl+alt+t")
        self.key("ctrl+alt+n")
        app.wait_loaded("brain", "orvaneos://localhost/")
        self.assertNotIn("terminal", app.windows())
        self.assertEqual(app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
        # Once only, for all the windows the combinations opened since.
        self.assertEqual(len(services.notifications()), 1, services.notifications())

    def test_02_shortcuts_json_moves_and_switches_off(self):
        app = self.start(json.dumps({"open_terminal": None, "open_browser": "Ctrl+Alt+O", "toggle_main": "Super+F5"}))
        wait_until(lambda: "registered Ctrl+Alt+N" in app.output(), what="the shortcuts registered")
        out = app.output()
        self.assertIn("open_terminal is switched off in ", out)
        self.assertIn("registered Ctrl+Alt+O", out)
        self.assertIn("registered Super+F5", out)
        self.assertNotIn("registered Ctrl+Alt+B", out)
        self.assertNotIn(NOTICE, out)
        self.activate("OrvaneOS")
        # Switched off and moved away: nothing; each press is followed by one
        # that acts, so the first had its chance.
        self.key("ctrl+alt+t")
        self.key("ctrl+alt+b")
        self.key("ctrl+alt+o")
        app.wait_loaded("browser", "orvaneos://localhost/")
        self.key("ctrl+alt+n")
        app.wait_loaded("brain", "orvaneos://localhost/")
        self.assertEqual(sorted(app.windows()), ["brain", "browser", "main"])
        # The moved toggle: main in front hides, pressed again comes back.
        self.activate("OrvaneOS")
        wait_until(lambda: app.window("main")["focused"], what="main focused")
        self.key("super+F5")
        wait_until(lambda: not app.window("main")["visible"], what="main hidden by the moved toggle")
        self.key("super+F5")
        wait_until(lambda: app.window("main")["visible"], what="main back")

    def test_03_a_bad_file_is_logged_kept_and_the_defaults_used(self):
        cases = (
            ('{"toggle_main": "Ctrl+Shift+", ', "is not valid JSON"),
            ('{"open_terminal": "Hyper+T", "toggle_main": null}', 'open_terminal: "Hyper+T": unknown modifier'),
        )
        for text, error in cases:
            with self.subTest(text=text):
                app = self.start(text)
                wait_until(lambda: "registered Ctrl+Alt+N" in app.output(), what="the shortcuts registered")
                self.assertIn(error, app.output())
                self.assertIn("registered Ctrl+Alt+T", app.output())  # the default stands
                self.assertEqual(app.output().count(NOTICE), 1)
                with open(os.path.join(app.home, ".config", "com.orvaneos.desktop", "shortcuts.json")) as f:
                    self.assertEqual(f.read(), text)
                app.close()

    def test_04_ctrl_shift_v_pastes_in_our_terminal_and_toggles_elsewhere(self):
        app = self.start(extra_env={"SHELL": "/bin/sh"})
        owner = subprocess.Popen([SYSTEM_PYTHON, "-c", CLIPBOARD_OWNER, "echo pasted-$((40+2))"],
                                 env={**os.environ, "DISPLAY": self.display.name}, stdout=subprocess.PIPE,
                                 text=True)
        self.addCleanup(owner.stdout.close)
        self.addCleanup(owner.wait, 10)
        self.addCleanup(owner.kill)
        self.assertEqual(owner.stdout.readline().strip(), "ready")
        self.assertEqual(app.invoke("main", "ui_open_terminal"), {"ok": True, "value": None})
        app.wait_loaded("terminal", "orvaneos://localhost/")
        wait_until(lambda: any(r.strip() for r in app.eval("terminal", ROWS_JS)), what="first prompt")
        self.activate("OrvaneOS Terminal")
        wait_until(lambda: app.window("terminal")["focused"], what="terminal focused")
        self.key("ctrl+shift+v")
        self.key("Return")
        wait_until(lambda: any(re.fullmatch(r"pasted-42", r) for r in app.eval("terminal", ROWS_JS)),
                   what="the pasted command's output")
        self.assertTrue(app.window("main")["visible"])
        # Anywhere else it is the toggle again.
        self.activate("OrvaneOS")
        wait_until(lambda: app.window("main")["focused"], what="main focused")
        self.key("ctrl+shift+v")
        wait_until(lambda: not app.window("main")["visible"], what="main hidden by the toggle")


if __name__ == "__main__":
    unittest.main()
