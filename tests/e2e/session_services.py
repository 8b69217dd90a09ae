"""A desktop session's services on a private session bus, for any end-to-end
test: a notification server (org.freedesktop.Notifications) and the desktop
portal's OpenURI. They show and open nothing; they note what they are sent.

The tests start them with SessionServices(bus). This file is also the
services' own process, run with Debian's python3 (it needs python3-gi) on the
bus named by DBUS_SESSION_BUS_ADDRESS: the notification server writes every
notification it is sent as a JSON line to the file given as the first
argument and, on request (the method Invoke of its test interface), emits
ActionInvoked as a desktop does when the user picks an action; OpenURI writes
every address it is given to the file given as the second argument."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from orvane import SYSTEM_PYTHON, wait_until

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.orvane.TestNotifications">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""
PORTAL_XML = """
<node>
  <interface name="org.freedesktop.portal.OpenURI">
    <method name="OpenURI">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
PORTAL_NAME = "org.freedesktop.portal.Desktop"


def read_lines(path):
    """A file's lines; none while it does not exist yet."""
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class SessionServices:
    """This file's services on a bus, once they own their names; what they
    were sent, read back."""

    def __init__(self, bus):
        self.bus = bus
        self.work = tempfile.mkdtemp(prefix="orvane-session-")
        self.notified = os.path.join(self.work, "notified.jsonl")
        self.portal_opened = os.path.join(self.work, "portal.txt")
        self.proc = subprocess.Popen([SYSTEM_PYTHON, os.path.abspath(__file__), self.notified, self.portal_opened],
                                     env=bus.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            self.close()
            raise RuntimeError("the session services did not start")

    def notifications(self):
        """Every notification sent so far, oldest first."""
        return [json.loads(line) for line in read_lines(self.notified)]

    def notifications_after(self, count, what):
        """The notifications once there are at least `count`."""
        return wait_until(lambda: len(self.notifications()) >= count and self.notifications(), what=what)

    def portal_addresses(self):
        return read_lines(self.portal_opened)

    def pick_action(self, notification_id, key="default"):
        """What the desktop does when the user clicks the notification's action."""
        self.bus.gdbus(NAME, PATH, "org.orvane.TestNotifications.Invoke", str(notification_id), key)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.proc.stdout.close()
        shutil.rmtree(self.work, ignore_errors=True)


# The services' own process, from here on (python3-gi).
state = {"next": 0}


def on_call(bus, sender, path, interface, method, params, invocation):
    if method == "Notify":
        app, _, icon, summary, body, actions, hints, timeout = params.unpack()
        state["next"] += 1
        with open(sys.argv[1], "a") as f:
            f.write(json.dumps({"id": state["next"], "app": app, "icon": icon, "summary": summary, "body": body,
                                "actions": actions, "hints": {k: str(v) for k, v in hints.items()},
                                "timeout": timeout}) + "\n")
        invocation.return_value(GLib.Variant("(u)", (state["next"],)))
    elif method == "CloseNotification":
        bus.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (params[0], 3)))
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "orvane", "1", "1.2")))
    elif method == "Invoke":
        bus.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (params[0], params[1])))
        bus.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (params[0], 2)))
        invocation.return_value(None)


def on_portal_call(bus, sender, path, interface, method, params, invocation):
    parent, uri, options = params.unpack()
    with open(sys.argv[2], "a") as f:
        f.write(uri + "\n")
    invocation.return_value(GLib.Variant("(o)", (PORTAL_PATH + "/request/1",)))


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        bus.register_object(PATH, interface, on_call, None, None)
    bus.register_object(PORTAL_PATH, Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0], on_portal_call,
                        lambda *a: GLib.Variant("u", 4), None)
    loop = GLib.MainLoop()
    owned = []

    def acquired(*_):
        owned.append(1)
        if len(owned) == 2:
            print("ready", flush=True)
    for name in (NAME, PORTAL_NAME):
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    from gi.repository import Gio, GLib
    main()
