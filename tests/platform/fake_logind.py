#!/usr/bin/python3
# A session manager that answers only the inhibitor call, on the bus given as the first argument. It prints
# "INHIBIT what who why mode" for every lock it hands out and "RELEASED" once the holder closed it. A line
# "sleep" or "wake" on its input sends PrepareForSleep true or false.
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        print("INHIBIT", what, who, why.replace(" ", "_"), mode, flush=True)

        def closed(fd, condition):
            os.close(fd)
            print("RELEASED", flush=True)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR | GLib.IO_IN, closed)
        fd = dbus.types.UnixFd(write_end)
        os.close(write_end)
        return fd

    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, sleeping):
        print("SLEEP" if sleeping else "WAKE", flush=True)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName(BUS_NAME, bus)
manager = Manager(bus, PATH)


def command(fd, condition):
    line = sys.stdin.readline().strip()
    if not line:
        return False
    if line in ("sleep", "wake"):
        manager.PrepareForSleep(line == "sleep")
    return True


GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
print("READY", flush=True)
GLib.MainLoop().run()
