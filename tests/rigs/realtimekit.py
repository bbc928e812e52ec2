#!/usr/bin/python3
# A stand-in for RealtimeKit on a private system bus, for the tests: it owns
# org.freedesktop.RealtimeKit1 and answers MakeThreadRealtime(thread, priority) as the real
# daemon does, by giving the thread SCHED_RR at that priority (so it must run as root), and
# appends "THREAD PRIORITY" to the file named by its argument. Priorities above 20 (the real
# daemon's default limit) are refused with its error name.
#   realtimekit.py CALLS_FILE      (DBUS_SYSTEM_BUS_ADDRESS names the bus)
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.RealtimeKit1">
    <method name="MakeThreadRealtime">
      <arg name="thread" type="t" direction="in"/>
      <arg name="priority" type="u" direction="in"/>
    </method>
  </interface>
</node>
"""

calls = sys.argv[1]


def called(connection, sender, path, interface, method, parameters, invocation):
    thread, priority = parameters.unpack()
    with open(calls, "a") as f:
        f.write(f"{thread} {priority}\n")
    if priority > 20:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied",
                                     "priority above the limit")
        return
    try:
        os.sched_setscheduler(thread, os.SCHED_RR | os.SCHED_RESET_ON_FORK,
                              os.sched_param(priority))
    except OSError as e:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(e))
        return
    invocation.return_value(None)


bus = Gio.DBusConnection.new_for_address_sync(
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object("/org/freedesktop/RealtimeKit1", node.interfaces[0], called, None, None)
loop = GLib.MainLoop()


def owned(*_):
    with open(calls + ".ready", "w"):
        pass


Gio.bus_own_name_on_connection(bus, "org.freedesktop.RealtimeKit1", 0, owned, lambda *_: loop.quit())
loop.run()
