"""A desktop session's services for the end-to-end tests, on the session bus
named by DBUS_SESSION_BUS_ADDRESS. A notification server
(org.freedesktop.Notifications): it shows nothing, writes every notification
it is sent as a JSON line to the file given as the first argument, and on
request (the method Invoke of its test interface) emits ActionInvoked as a
desktop does when the user picks an action. The desktop portal's OpenURI: it
opens nothing and writes every address it is given to the file given as the
second argument. Needs python3-gi: run it with the system's python3."""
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

record = sys.argv[1]
portal_record = sys.argv[2]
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


def on_portal_call(bus, sender, path, interface, method, params, invocation):
    parent, uri, options = params.unpack()
    with open(portal_record, "a") as f:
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
    main()
