"""Stands in for polkit's authority on a test's private system bus where no real polkitd can run
there (tests/support/private_system_bus.h), or where a test needs an answer polkit never gives
(no for root).

  stand_in_authority.py RECORD [UID...]

Owns org.freedesktop.PolicyKit1 on the bus that $DBUS_SYSTEM_BUS_ADDRESS names and answers
CheckAuthorization: authorised when the subject is a bus name whose connection belongs to one of
the users UID, and not authorised otherwise (a subject of another kind included). Appends what it
was asked to RECORD, one JSON line a question: {"subject": [kind, details], "user": uid or null,
"caller": uid of the asking connection, "action": ..., "details": {...}, "flags": ...}. Ends when
the bus goes away.
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.PolicyKit1.Authority">
<method name="CheckAuthorization">
  <arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{ss}" direction="in"/>
  <arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="(bba{ss})" direction="out"/>
</method></interface></node>"""


def user_of(bus, name):
    try:
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixUser", GLib.Variant("(s)", (name,)), GLib.VariantType("(u)"),
                             Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    except GLib.Error:
        return None


def main():
    record, authorised = sys.argv[1], {int(uid) for uid in sys.argv[2:]}
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SYSTEM, None)
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    loop = GLib.MainLoop()

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        (kind, details), action, extra, flags, _cancellation = parameters.unpack()
        user = user_of(connection, details["name"]) if kind == "system-bus-name" and "name" in details else None
        with open(record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"subject": [kind, details], "user": user, "caller": user_of(connection, sender),
                                  "action": action, "details": extra, "flags": flags}) + "\n")
        invocation.return_value(GLib.Variant("((bba{ss}))", ((user in authorised, False, {}),)))

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/org/freedesktop/PolicyKit1/Authority", node.interfaces[0], on_call, None, None)
    bus.connect("closed", lambda *_: loop.quit())
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", ("org.freedesktop.PolicyKit1", 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    if owned != 1:
        sys.exit("stand-in authority: cannot own org.freedesktop.PolicyKit1")
    loop.run()


if __name__ == "__main__":
    main()
