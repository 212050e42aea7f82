"""Stands in for polkit's authority on a test's private system bus where no real polkitd can run
there (tests/support/private_system_bus.h), or where a test needs an answer polkit never gives
(no for root, or none at all).

  stand_in_authority.py RECORD [UID...] [--unanswered UID...]

Owns org.freedesktop.PolicyKit1 on the bus that $DBUS_SYSTEM_BUS_ADDRESS names and answers
CheckAuthorization: authorised when the subject is a bus name whose connection belongs to one of
the users UID, and not authorised otherwise (a subject of another kind included); a question about
a user listed after --unanswered is never answered, as when that user leaves a password dialog
open, until the asker cancels it with CancelCheckAuthorization. Appends what it was asked to
RECORD, one JSON line a question: {"subject": [kind, details], "user": uid or null, "caller": uid
of the asking connection, "action": ..., "details": {...}, "flags": ..., "cancellation": id}, and
one line {"cancelled": id, "caller": uid, "pending": whether that question was still unanswered}
for each cancellation. Ends when the bus goes away.
"""

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.PolicyKit1.Authority">
<method name="CheckAuthorization">
  <arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{ss}" direction="in"/>
  <arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="(bba{ss})" direction="out"/>
</method>
<method name="CancelCheckAuthorization"><arg type="s" direction="in"/></method>
</interface></node>"""


def user_of(bus, name):
    try:
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixUser", GLib.Variant("(s)", (name,)), GLib.VariantType("(u)"),
                             Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    except GLib.Error:
        return None


def main():
    arguments = sys.argv[1:]
    held_from = arguments.index("--unanswered") if "--unanswered" in arguments else len(arguments)
    record = arguments[0]
    authorised = {int(uid) for uid in arguments[1:held_from]}
    unanswered = {int(uid) for uid in arguments[held_from + 1:]}
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SYSTEM, None)
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    loop = GLib.MainLoop()
    # Unanswered questions, by their asker and cancellation id, as polkit keeps them.
    pending = {}

    def write(line):
        with open(record, "a", encoding="utf-8") as out:
            out.write(json.dumps(line) + "\n")

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "CancelCheckAuthorization":
            (cancellation,) = parameters.unpack()
            held = pending.pop((sender, cancellation), None)
            write({"cancelled": cancellation, "caller": user_of(connection, sender), "pending": held is not None})
            if held is not None:
                held.return_dbus_error("org.freedesktop.PolicyKit1.Error.Cancelled", "The authentication was cancelled")
            invocation.return_value(None)
            return
        (kind, details), action, extra, flags, cancellation = parameters.unpack()
        user = user_of(connection, details["name"]) if kind == "system-bus-name" and "name" in details else None
        write({"subject": [kind, details], "user": user, "caller": user_of(connection, sender), "action": action,
               "details": extra, "flags": flags, "cancellation": cancellation})
        if user in unanswered:
            pending[(sender, cancellation)] = invocation
            return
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
