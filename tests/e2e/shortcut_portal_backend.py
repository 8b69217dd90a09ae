"""A desktop's side of the global-shortcuts portal for the tests:
org.freedesktop.impl.portal.GlobalShortcuts, which the real xdg-desktop-portal
calls on behalf of the program. It binds every shortcut asked for (each to its
preferred trigger), or declines when started with --decline, and notes what it
was asked in the file given with --record. The test presses a shortcut through
its own control interface, org.orvane.TestPortal.Press(id), which fires
Activated then Deactivated as a compositor would.

    shortcut_portal_backend.py --name BUS_NAME --record FILE [--decline]
"""
import argparse
import json
import os
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
PATH = "/org/freedesktop/portal/desktop"


class Session(dbus.service.Object):
    def __init__(self, bus, path, on_close):
        super().__init__(bus, path)
        self.on_close = on_close

    @dbus.service.method("org.freedesktop.impl.portal.Session", in_signature="", out_signature="")
    def Close(self):
        self.on_close(self)
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.impl.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass


class Backend(dbus.service.Object):
    def __init__(self, bus, record, decline):
        super().__init__(bus, PATH)
        self.bus = bus
        self.record_file = record
        self.decline = decline
        self.sessions = {}
        self.bound = {}
        self.log = {"sessions": [], "bind": [], "closed": []}
        self.save()

    def save(self):
        with open(self.record_file + ".tmp", "w") as f:
            json.dump(self.log, f)
        os.replace(self.record_file + ".tmp", self.record_file)

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        self.sessions[str(session_handle)] = Session(self.bus, session_handle, self.closed)
        self.log["sessions"].append({"handle": str(handle), "session": str(session_handle), "app_id": str(app_id)})
        self.save()
        return dbus.UInt32(0), dbus.Dictionary({"session_handle": dbus.String(session_handle)}, signature="sv")

    def closed(self, session):
        self.log["closed"].append(str(session.__dbus_object_path__))
        self.save()

    @dbus.service.method(IMPL, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}")
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options):
        asked = [{"id": str(sid), **{str(k): str(v) for k, v in props.items()}} for sid, props in shortcuts]
        self.log["bind"].append({"session": str(session_handle), "shortcuts": asked,
                                 "parent_window": str(parent_window)})
        self.save()
        if self.decline:
            return dbus.UInt32(1), dbus.Dictionary({}, signature="sv")
        result = []
        for s in asked:
            trigger = s.get("preferred_trigger", "")
            self.bound[s["id"]] = str(session_handle)
            result.append(dbus.Struct((s["id"], dbus.Dictionary(
                {"description": dbus.String(s.get("description", "")),
                 "trigger_description": dbus.String(trigger)}, signature="sv")), signature="sa{sv}"))
        return dbus.UInt32(0), dbus.Dictionary(
            {"shortcuts": dbus.Array(result, signature="(sa{sv})")}, signature="sv")

    @dbus.service.method(IMPL, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array([], signature="(sa{sv})")}, signature="sv")

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="oa(sa{sv})")
    def ShortcutsChanged(self, session_handle, shortcuts):
        pass

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == IMPL and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary({"version": dbus.UInt32(1)} if interface == IMPL else {}, signature="sv")

    @dbus.service.method("org.orvane.TestPortal", in_signature="s", out_signature="b")
    def Press(self, shortcut_id):
        session = self.bound.get(str(shortcut_id))
        if not session:
            return False
        stamp = dbus.UInt64(int(time.monotonic() * 1000))
        self.Activated(dbus.ObjectPath(session), shortcut_id, stamp,
                       dbus.Dictionary({"activation_token": dbus.String("test-token-" + shortcut_id)},
                                       signature="sv"))
        self.Deactivated(dbus.ObjectPath(session), shortcut_id, stamp, dbus.Dictionary({}, signature="sv"))
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--decline", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    backend = Backend(bus, args.record, args.decline)
    name = dbus.service.BusName(args.name, bus)  # owned from here on
    print("ready", flush=True)
    GLib.MainLoop().run()
    del backend, name


if __name__ == "__main__":
    main()
