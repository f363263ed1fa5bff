#!/usr/bin/python3
# A file manager that answers only ShowItems, on the bus given as the first argument. It prints "READY" once it
# owns its name and "SHOW <uri>" for every item it is asked to show, one line each.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"


class FileManager(dbus.service.Object):
    @dbus.service.method(BUS_NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        for uri in uris:
            print("SHOW", uri, flush=True)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName(BUS_NAME, bus)
manager = FileManager(bus, PATH)
print("READY", flush=True)
GLib.MainLoop().run()
