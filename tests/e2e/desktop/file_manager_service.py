"""A stand-in for the desktop's file manager on a private session bus: it owns
org.freedesktop.FileManager1 and prints every ShowItems / ShowFolders call as one JSON line
([method, uris, startup id]) on standard output."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def report(self, method, uris, startup_id):
        print(json.dumps([method, [str(u) for u in uris], str(startup_id)]), flush=True)

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.report("ShowItems", uris, startup_id)

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.report("ShowFolders", uris, startup_id)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    FileManager(bus, "/org/freedesktop/FileManager1")
    name = dbus.service.BusName(NAME, bus)  # noqa: F841 (owned while it lives)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
