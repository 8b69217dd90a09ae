"""Peers of the tray tests on a display's private session bus: Debian's
standalone StatusNotifierItem tray (status-notifier-watcher, and
gtk-sni-tray-standalone as the host that draws the icons and their menus),
and a watcher that refuses every item."""
import os
import re
import subprocess
import time

from orvane import SYSTEM_PYTHON, wait_until

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class SniTrayHost:
    """Debian's standalone tray: its watcher, then the bar along one edge of
    the display that shows each registered item and opens its menu."""

    def __init__(self, display, bus, edge="top"):
        self.display, self.bus = display, bus
        self.watcher = subprocess.Popen(["status-notifier-watcher"], env=bus.env(display),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: bus.has_owner(WATCHER), what="StatusNotifierWatcher on the bus")
        self.bar = subprocess.Popen(["gtk-sni-tray-standalone", f"--{edge}", "--end", "--size", "30"],
                                    env=bus.env(display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(self.bar_window, what="tray bar")

    def registered_items(self):
        answer = self.bus.gdbus(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get", WATCHER,
                                "RegisteredStatusNotifierItems")
        return re.findall(r"'([^']*)'", answer)

    def _windows(self, *criteria):
        return self.display.xdotool("search", "--onlyvisible", *criteria, check=False).split()

    def geometry(self, xid):
        info = dict(line.split("=", 1) for line in self.display.xdotool("getwindowgeometry", "--shell",
                                                                         xid).splitlines())
        return int(info["X"]), int(info["Y"]), int(info["WIDTH"]), int(info["HEIGHT"])

    def bar_window(self):
        for xid in self._windows("--classname", "^gtk-sni-tray-standalone$"):
            x, y, w, h = self.geometry(xid)
            if w >= 1000 and h <= 40:
                return xid
        return None

    def menu_window(self):
        """The bar's popped-up menu of an item, if open."""
        for xid in self._windows("--classname", "^gtk-sni-tray-standalone$"):
            x, y, w, h = self.geometry(xid)
            if w < 1000 and h > 40:
                return x, y, w, h
        return None

    def click_icon(self, button):
        """Clicks the one icon on the bar: it sits at the bar's right end."""
        x, y, w, h = self.geometry(wait_until(self.bar_window, what="tray bar"))
        self.display.xdotool("mousemove", str(x + w - h // 2), str(y + h // 2), "click", str(button))

    def click_menu(self, labels, text):
        """Opens the icon's menu with the right button and clicks `text` in it."""
        self.click_icon(3)
        x, y, w, h = wait_until(self.menu_window, what="tray menu")
        row = h / len(labels)  # plain items of equal height, no separators
        self.display.xdotool("mousemove", str(x + w // 2), str(int(y + (labels.index(text) + 0.5) * row)))
        time.sleep(0.2)  # let the menu see the pointer before the click
        self.display.xdotool("click", "1")
        wait_until(lambda: self.menu_window() is None, what="menu closed")

    def close(self):
        for p in (self.bar, self.watcher):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(5)


def start_refusing_watcher(bus):
    """refusing_watcher.py on the bus, once it owns the watcher's name."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "refusing_watcher.py")
    proc = subprocess.Popen([SYSTEM_PYTHON, script], env=bus.env(), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wait_until(lambda: bus.has_owner(WATCHER), what="the refusing watcher on the bus")
    return proc


def layout_labels(answer):
    """The labels of a GetLayout answer, in order."""
    return re.findall(r"'label': <'([^']*)'>", answer)
