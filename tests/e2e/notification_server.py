"""A desktop notification server (org.freedesktop.Notifications) for the
end-to-end tests, on the session bus named by DBUS_SESSION_BUS_ADDRESS: it
shows nothing, writes every notification it is sent as a JSON line to the file
given as its argument, and on request (the method Invoke of its test
interface) emits ActionInvoked as a desktop does when the user picks an
action. Needs python3-gi: run it with the system's python3."""
import json
import sys

from gi.repository import Gio, GLib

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
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

record = sys.argv[1]
state = {"next": 0}


def on_call(bus, sender, path, interface, method, params, invocation):
    if method == "Notify":
        app, _, icon, summary, body, actions, hints, timeout = params.unpack()
        state["next"] += 1
        with open(record, "a") as f:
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


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        bus.register_object(PATH, interface, on_call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: print("ready", flush=True), lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
