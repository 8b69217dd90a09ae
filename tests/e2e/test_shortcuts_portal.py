"""Global shortcuts in a Wayland session through the real desktop portal
(xdg-desktop-portal) on a private bus. The desktop's side of the portal is a
small test back end (shortcut_portal_backend.py), found by the portal through
a .portal file, that binds what it is asked and presses shortcuts on request."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from orvane import App, DevOperator, OPERATOR, SYSTEM_PYTHON, WaylandDisplay, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
PORTAL = "/usr/libexec/xdg-desktop-portal"
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.orvanetest"
SHORTCUTS_IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
NOT_AVAILABLE = "global shortcuts are not available"


class PortalSession:
    """A Wayland session whose bus has the real portal, backed by the test
    back end for the interfaces listed."""

    def __init__(self, interfaces=(SHORTCUTS_IMPL,), decline=False):
        self.display = WaylandDisplay()
        self.work = tempfile.mkdtemp(prefix="orvane-portal-")
        self.record = os.path.join(self.work, "record.json")
        self.procs = []
        try:
            portals = os.path.join(self.work, "portals")
            os.makedirs(portals)
            with open(os.path.join(portals, "orvanetest.portal"), "w") as f:
                f.write("[portal]\nDBusName=%s\nInterfaces=%s\nUseIn=orvanetest\n"
                        % (BACKEND_NAME, "".join(i + ";" for i in interfaces)))
            env = {**self.display.bus.env(), "XDG_RUNTIME_DIR": self.display.runtime,
                   "XDG_CURRENT_DESKTOP": "orvanetest", "XDG_DESKTOP_PORTAL_DIR": portals}
            self.backend_log = open(os.path.join(self.work, "backend.log"), "w")
            self.procs.append(subprocess.Popen(
                [SYSTEM_PYTHON, os.path.join(HERE, "shortcut_portal_backend.py"), "--name", BACKEND_NAME,
                 "--record", self.record] + (["--decline"] if decline else []),
                env=env, stdout=self.backend_log, stderr=subprocess.STDOUT))
            wait_until(lambda: self.has_owner(BACKEND_NAME), what="the test back end on the bus")
            self.portal_log = open(os.path.join(self.work, "portal.log"), "w")
            self.procs.append(subprocess.Popen([PORTAL, "--verbose"], env=env, stdout=self.portal_log,
                                               stderr=subprocess.STDOUT))
            wait_until(lambda: self.has_owner("org.freedesktop.portal.Desktop"), what="the portal on the bus")
        except Exception:
            self.close()
            raise

    def has_owner(self, name):
        for p in self.procs:
            if p.poll() is not None:
                raise RuntimeError("a portal process ended: " + self.logs())
        return self.display.bus.has_owner(name)

    def recorded(self):
        with open(self.record) as f:
            return json.load(f)

    def press(self, shortcut_id):
        out = self.display.bus.gdbus(BACKEND_NAME, "/org/freedesktop/portal/desktop", "org.orvane.TestPortal.Press",
                                     shortcut_id)
        assert out == "(true,)", out

    def logs(self):
        text = ""
        for name in ("backend.log", "portal.log"):
            try:
                with open(os.path.join(self.work, name)) as f:
                    text += f"--- {name}\n" + f.read()[-3000:]
            except OSError:
                pass
        return text

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        for log in ("backend_log", "portal_log"):
            if hasattr(self, log):
                getattr(self, log).close()
        self.display.close()
        shutil.rmtree(self.work, ignore_errors=True)


class PortalShortcutsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.operator = DevOperator()

    @classmethod
    def tearDownClass(cls):
        cls.operator.close()

    def start(self, settings=None, **session):
        """A portal session and the program in it, with shortcuts.json when given."""
        portal = PortalSession(**session)
        self.addCleanup(portal.close)
        home = tempfile.mkdtemp(prefix="orvane-home-")
        if settings is not None:
            config = os.path.join(home, ".config", "com.orvaneos.desktop")
            os.makedirs(config)
            with open(os.path.join(config, "shortcuts.json"), "w") as f:
                json.dump(settings, f)
        app = App(portal.display, home=home)
        self.addCleanup(app.close)
        app.wait_loaded("main", OPERATOR)
        return portal, app

    def test_01_binds_the_four_shortcuts_and_presses_drive_the_actions(self):
        portal, app = self.start()
        wait_until(lambda: app.output().count("through the portal on ") == 4, what="the four shortcuts bound")
        bound = portal.recorded()["bind"]
        self.assertEqual(len(bound), 1, bound)
        self.assertEqual([(s["id"], s["preferred_trigger"]) for s in bound[0]["shortcuts"]],
                         [("toggle_main", "CTRL+SHIFT+v"), ("open_terminal", "CTRL+ALT+t"),
                          ("open_browser", "CTRL+ALT+b"), ("open_brain", "CTRL+ALT+n")])
        self.assertTrue(all(s["description"] for s in bound[0]["shortcuts"]))
        # The session the back end made is the one the program was told.
        session = portal.recorded()["sessions"][0]["session"]
        self.assertIn(f"portal session {session}", app.output())

        for shortcut_id, label in (("open_terminal", "terminal"), ("open_browser", "browser"),
                                   ("open_brain", "brain")):
            portal.press(shortcut_id)
            app.wait_loaded(label, "orvaneos://localhost/")
        self.assertEqual(sorted(app.windows()), ["brain", "browser", "main", "terminal"])
        # A press on an open window makes no second one.
        portal.press("open_brain")
        wait_until(lambda: app.output().count("portal shortcut pressed: open_brain") == 2, what="second press")
        self.assertEqual(sorted(app.windows()), ["brain", "browser", "main", "terminal"])

        # The toggle brings a hidden main back.
        app.request(op="close", label="main")
        wait_until(lambda: not app.window("main")["visible"], what="main hidden")
        portal.press("toggle_main")
        wait_until(lambda: app.window("main")["visible"], what="main shown by the toggle")
        self.assertIsNone(app.proc.poll())

    def test_02_settings_move_and_switch_off_what_the_portal_is_asked(self):
        portal, app = self.start({"toggle_main": None, "open_browser": "Super+B"})
        wait_until(lambda: portal.recorded()["bind"], what="the shortcuts asked for")
        wait_until(lambda: app.output().count("through the portal on ") == 3, what="three shortcuts bound")
        self.assertEqual([(s["id"], s["preferred_trigger"]) for s in portal.recorded()["bind"][0]["shortcuts"]],
                         [("open_terminal", "CTRL+ALT+t"), ("open_browser", "LOGO+b"), ("open_brain", "CTRL+ALT+n")])
        self.assertIn("toggle_main is switched off in ", app.output())

    def test_03_no_shortcuts_without_the_interface_or_consent_said_once(self):
        cases = (
            ("a portal without the interface", {"interfaces": ()}, "has no org.freedesktop.portal.GlobalShortcuts"),
            ("a user who declines", {"decline": True}, "binding the shortcuts: the user declined"),
        )
        for what, session, reason in cases:
            with self.subTest(what):
                portal, app = self.start(**session)
                wait_until(lambda: NOT_AVAILABLE in app.output(), what="the notice")
                self.assertEqual(app.output().count(NOT_AVAILABLE), 1, app.output())
                self.assertIn(reason, app.output())
                self.assertEqual(app.invoke("main", "healthcheck"), {"ok": True, "value": "ok"})
                self.assertIsNone(app.proc.poll())


if __name__ == "__main__":
    unittest.main()
