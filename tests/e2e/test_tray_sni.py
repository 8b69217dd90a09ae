"""The tray icon as a StatusNotifierItem, shown by Debian's standalone tray
(status-notifier-watcher and gtk-sni-tray-standalone) on a private session
bus: its properties and menu read over D-Bus, its icon and menu clicked in
the tray bar, menu events and Activate sent over the bus. Then the forms the
tray takes as the desktop changes: the X11 system tray while no watcher is
there and back again when it goes, and no tray at all."""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

from orvane import App, BINARY, DevOperator, Display, DisplayTestCase, OPERATOR, ROOT, wait_until
from test_tray import MENU, main_window_id
from tray_peers import ITEM, MENU as DBUSMENU, SniTrayHost, layout_labels, start_refusing_watcher

LOCAL_WINDOWS = ("pim-local", "brain", "browser", "terminal")
SHOWN_BY_WATCHER = "tray icon main-tray shown through the StatusNotifierWatcher"
NO_TRAY = "running without a tray icon"


class ItemCalls:
    """Calls on the program's item and menu objects."""

    def item_name(self):
        return f"org.kde.StatusNotifierItem-{self.app.proc.pid}-1"

    def item_property(self, name):
        return self.bus.gdbus(self.item_name(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", ITEM,
                              name)

    def menu(self, method, *args, check=True):
        return self.bus.gdbus(self.item_name(), "/MenuBar", f"{DBUSMENU}.{method}", *args, check=check)

    def activate(self):
        self.bus.gdbus(self.item_name(), "/StatusNotifierItem", f"{ITEM}.Activate", "0", "0")

    def click(self, item_id):
        return self.menu("Event", str(item_id), "clicked", "<''>", "0")

    def main(self):
        return self.app.window("main")

    def hide_main(self):
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.main()["visible"], what="main hidden")


class SniTrayTest(ItemCalls, DisplayTestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.bus = cls.display.bus
        cls.host = cls.operator = cls.app = None
        try:
            cls.host = SniTrayHost(cls.display, cls.bus)
            cls.operator = DevOperator()
            cls.app = App(cls.display)
            cls.app.wait_loaded("main", OPERATOR)
            wait_until(lambda: SHOWN_BY_WATCHER in cls.app.output(), what="icon registered with the watcher")
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for peer in (cls.app, cls.operator, cls.host, cls.display):
            if peer:
                peer.close()

    def setUp(self):
        for label in LOCAL_WINDOWS:
            if self.app.window(label):
                self.app.request(op="close", label=label)
        wait_until(lambda: set(self.app.windows()) == {"main"}, what="only main left")
        if not self.main()["visible"] or self.main()["minimized"]:
            self.activate()
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="main in front")

    def test_01_item_registered_with_its_properties_and_drawn_by_the_host(self):
        self.assertIn(self.item_name(), " ".join(self.host.registered_items()))
        for name, expected in (("Id", "(<'main-tray'>,)"), ("Title", "(<'OrvaneOS'>,)"),
                               ("Status", "(<'Active'>,)"), ("ItemIsMenu", "(<false>,)"),
                               ("Menu", "(<objectpath '/MenuBar'>,)")):
            with self.subTest(property=name):
                self.assertEqual(self.item_property(name), expected)
        self.assertIn("'OrvaneOS'", self.item_property("ToolTip"))
        # Run from the build folder the theme has no icon of ours (unless the
        # package is installed here): the pixels go alone.
        installed = glob.glob("/usr/share/icons/hicolor/*/apps/com.orvaneos.desktop.png")
        self.assertEqual(self.item_property("IconName"), "(<'com.orvaneos.desktop'>,)" if installed else "(<''>,)")
        # The XEmbed icon is not shown beside it.
        self.assertEqual(self.display.xdotool("search", "--classname", "main-tray", check=False).split(), [])
        # Drawn from IconPixmap: the icon is red on the bar; pixels sent in the
        # wrong byte order would come out blue.
        shot = self.screenshot("tray-sni-icon")
        x, y, w, h = self.host.geometry(self.host.bar_window())
        pixel = subprocess.run(["convert", shot, "-crop", f"{h}x{h}+{x + w - h}+{y}", "-resize", "1x1!", "-depth",
                                "8", "txt:-"], capture_output=True, text=True, check=True).stdout
        r, g, b = (int(v) for v in pixel.splitlines()[1].split("(")[1].split(")")[0].split(",")[:3])
        self.assertGreater(r, g + 40, pixel)
        self.assertGreater(r, b + 40, pixel)

    def test_02_menu_layout_is_the_seven_items_in_order(self):
        layout = self.menu("GetLayout", "0", "-1", "[]")
        self.assertEqual(layout_labels(layout), MENU)
        self.assertEqual(layout.count("'enabled': <true>"), 7)
        self.assertEqual(layout.count("'visible': <true>"), 7)
        self.assertEqual(layout.count("'type': <'standard'>"), 7)
        self.assertNotIn("separator", layout)
        self.assertNotIn("toggle-type", layout)
        self.assertNotIn("shortcut", layout)
        # One item, and only the properties asked for.
        self.assertEqual(self.menu("GetLayout", "7", "0", "['label']"),
                         "(uint32 1, (7, {'label': <'Quit OrvaneOS'>}, @av []))")
        self.assertEqual(self.menu("GetProperty", "4", "label"), "(<'Browser'>,)")

    def test_03_bad_menu_calls_are_refused_and_change_nothing(self):
        before = self.app.windows()
        for method, args in (("GetLayout", ("99", "-1", "[]")), ("GetLayout", ("-1", "-1", "[]")),
                             ("Event", ("99", "clicked", "<''>", "0")), ("Event", ("0", "clicked", "<''>", "0")),
                             ("GetProperty", ("3", "no-such-property")), ("AboutToShow", ("8",))):
            with self.subTest(method=method, args=args):
                answer = self.menu(method, *args, check=False)
                self.assertIn("InvalidArgs", answer)
        # Events other than a click do nothing.
        for event in ("hovered", "opened", "closed"):
            self.menu("Event", "2", event, "<''>", "0")
        self.assertEqual(self.menu("EventGroup", "[(98, 'clicked', <''>, uint32 0), (2, 'hovered', <''>, uint32 0)]"),
                         "([98],)")
        self.assertEqual(self.app.windows().keys(), before.keys())
        self.assertEqual(self.main()["visible"], before["main"]["visible"])

    def test_04_left_click_in_the_tray_brings_main_forward(self):
        self.hide_main()
        self.host.click_icon(1)
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="main shown by a left click")
        self.display.xdotool("windowminimize", "--sync", main_window_id(self.display))
        wait_until(lambda: self.main()["minimized"], what="main minimised")
        self.host.click_icon(1)
        wait_until(lambda: not self.main()["minimized"] and self.main()["focused"], what="main restored")
        # Activate sent straight over the bus, as other hosts do, after the
        # Wayland activation token a KDE host hands over first (unused here).
        self.hide_main()
        self.bus.gdbus(self.item_name(), "/StatusNotifierItem", f"{ITEM}.ProvideXdgActivationToken", "token-1")
        self.activate()
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="main shown by Activate")

    def test_05_right_click_opens_the_menu_and_leaves_main_alone(self):
        self.hide_main()
        self.host.click_icon(3)
        wait_until(self.host.menu_window, what="tray menu")
        self.screenshot("tray-sni-menu")
        self.display.xdotool("key", "Escape")
        wait_until(lambda: self.host.menu_window() is None, what="menu closed")
        self.assertFalse(self.main()["visible"])

    def test_06_menu_items_chosen_in_the_tray_and_over_the_bus(self):
        # Through the tray bar's own menu.
        self.host.click_menu(MENU, "Pim (Local Brain)")
        self.app.wait_loaded("pim-local", "orvaneos://localhost/")
        wait_until(lambda: self.app.window("pim-local")["focused"], what="pim-local focused")
        # Each item by its menu id (1-based, in menu order).
        for text, label in (("Brain (Vault)", "brain"), ("Browser", "browser"), ("Terminal", "terminal")):
            with self.subTest(item=text):
                self.click(MENU.index(text) + 1)
                self.app.wait_loaded(label, "orvaneos://localhost/")
                wait_until(lambda: self.app.window(label)["focused"], what=f"{label} focused")
        self.assertEqual(sorted(self.app.windows()), sorted(("main",) + LOCAL_WINDOWS))
        self.hide_main()
        self.click(MENU.index("Open OrvaneOS") + 1)
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="main opened")
        fullscreen = MENU.index("Toggle Fullscreen") + 1
        self.click(fullscreen)
        wait_until(lambda: self.main()["fullscreen"] and self.main()["focused"], what="main full screen")
        self.click(fullscreen)
        wait_until(lambda: not self.main()["fullscreen"] and self.main()["focused"], what="main windowed")

    def test_99_quit_from_the_tray_menu_ends_with_status_0(self):
        self.host.click_menu(MENU, "Quit OrvaneOS")
        self.assertEqual(self.app.proc.wait(15), 0)
        self.assertIn("event loop ended", self.app.output())


class WatcherComesAndGoesTest(ItemCalls, DisplayTestCase):
    """Started under an X11 system tray with no watcher: the XEmbed icon. A
    watcher that starts later takes the icon over; when it ends, the icon
    goes back to the system tray."""

    def setUp(self):
        self.display = Display()
        self.bus = self.display.bus
        self.trayer = self.display.start_trayer()
        self.operator = DevOperator()
        self.host = None
        self.app = App(self.display)

    def tearDown(self):
        for peer in (self.app, self.host, self.operator):
            if peer:
                peer.close()
        self.trayer.terminate()
        self.trayer.wait(5)
        self.display.close()

    def xembed_icon(self):
        return self.display.xdotool("search", "--onlyvisible", "--classname", "main-tray", check=False).split()

    def test_icon_moves_between_the_system_tray_and_the_watcher(self):
        self.app.wait_loaded("main", OPERATOR)
        wait_until(self.xembed_icon, what="icon in the X11 system tray")
        self.assertIn("no StatusNotifierWatcher on the session bus", self.app.output())
        self.assertNotIn(NO_TRAY, self.app.output())

        self.host = SniTrayHost(self.display, self.bus, edge="bottom")
        wait_until(lambda: SHOWN_BY_WATCHER in self.app.output(), what="icon registered with the late watcher")
        self.assertIn(self.item_name(), " ".join(self.host.registered_items()))
        wait_until(lambda: not self.xembed_icon(), what="XEmbed icon gone")
        self.hide_main()
        self.host.click_icon(1)
        wait_until(lambda: self.main()["visible"] and self.main()["focused"], what="main shown through the watcher")

        self.host.close()
        self.host = None
        wait_until(self.xembed_icon, what="icon back in the X11 system tray")
        self.assertNotIn(NO_TRAY, self.app.output())


class RefusingWatcherTest(DisplayTestCase):
    """A watcher that turns the item away: said in the log, and the icon goes
    to the X11 system tray instead."""

    def setUp(self):
        self.display = Display()
        self.trayer = self.display.start_trayer()
        self.watcher = start_refusing_watcher(self.display.bus)
        self.operator = DevOperator()
        self.app = App(self.display)

    def tearDown(self):
        self.app.close()
        self.operator.close()
        for p in (self.watcher, self.trayer):
            p.terminate()
            p.wait(5)
        self.display.close()

    def test_refused_icon_goes_to_the_system_tray(self):
        self.app.wait_loaded("main", OPERATOR)
        wait_until(lambda: "the StatusNotifierWatcher refused the tray icon" in self.app.output(), what="refusal")
        self.assertIn("no icons here", self.app.output())
        wait_until(lambda: self.display.xdotool("search", "--onlyvisible", "--classname", "main-tray",
                                                check=False).split(), what="icon in the X11 system tray")
        self.assertNotIn(SHOWN_BY_WATCHER, self.app.output())
        self.assertNotIn(NO_TRAY, self.app.output())


class InstalledIconTest(ItemCalls, DisplayTestCase):
    """Installed, the icon is in the desktop's icon theme under the
    application's id: the item names it, so the host draws it from the theme."""

    def setUp(self):
        self.display = Display()
        self.bus = self.display.bus
        self.data = tempfile.mkdtemp(prefix="orvane-share-")
        apps = os.path.join(self.data, "icons", "hicolor", "128x128", "apps")
        os.makedirs(apps)
        shutil.copy(os.path.join(ROOT, "icons", "icon-128.png"), os.path.join(apps, "com.orvaneos.desktop.png"))
        self.host = SniTrayHost(self.display, self.bus)
        self.operator = DevOperator()
        data_dirs = self.data + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
        self.app = App(self.display, {"XDG_DATA_DIRS": data_dirs})

    def tearDown(self):
        for peer in (self.app, self.operator, self.host, self.display):
            peer.close()
        shutil.rmtree(self.data, ignore_errors=True)

    def test_item_names_the_themed_icon(self):
        wait_until(lambda: SHOWN_BY_WATCHER in self.app.output(), what="icon registered with the watcher")
        self.assertEqual(self.item_property("IconName"), "(<'com.orvaneos.desktop'>,)")
        self.assertIn("'com.orvaneos.desktop'", self.item_property("ToolTip"))


class NoTrayTest(DisplayTestCase):
    """Neither a watcher nor an X11 system tray: the program runs, says so
    once, and a second start still brings main forward."""

    def setUp(self):
        self.display = Display()
        self.operator = DevOperator()
        self.app = App(self.display)

    def tearDown(self):
        for peer in (self.app, self.operator, self.display):
            peer.close()

    def test_runs_without_a_tray_and_says_so_once(self):
        self.app.wait_loaded("main", OPERATOR)
        wait_until(lambda: NO_TRAY in self.app.output(), what="the warning")
        self.assertEqual(self.app.invoke("main", "healthcheck")["ok"], True)
        self.app.request(op="close", label="main")
        wait_until(lambda: not self.app.window("main")["visible"], what="main hidden")
        second = subprocess.run([BINARY, "--again"], env=self.app.env, cwd=tempfile.gettempdir(),
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        wait_until(lambda: self.app.window("main")["visible"], what="main brought forward by a second start")
        warnings = [line for line in self.app.output().splitlines() if NO_TRAY in line]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertIn("WARN", warnings[0])
        self.assertIn("no StatusNotifierWatcher on the session bus and no X11 system tray", warnings[0])
        # A system tray that starts later takes the waiting icon.
        trayer = self.display.start_trayer()
        try:
            wait_until(lambda: self.display.xdotool("search", "--onlyvisible", "--classname", "main-tray",
                                                    check=False).split(), what="icon in the late system tray")
        finally:
            trayer.terminate()
            trayer.wait(5)


if __name__ == "__main__":
    unittest.main()
