#!/usr/bin/python3
"""A stand-in notification server on the session bus: owns
org.freedesktop.Notifications and appends "title<TAB>body" per Notify call to
the file given as the only argument, followed by "<TAB>ID<TAB>ACTION,ACTION…"
when the notification has actions (it offers them). Writing "ID ACTION" into
FILE.invoke makes it report that action as picked (ActionInvoked), as a user's
click on a button does. Runs until killed."""
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""
record = sys.argv[1]
counter = [0]


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        args = params.unpack()
        counter[0] += 1
        actions = args[5][0::2]  # [id, label, id, label, …]
        line = "%s\t%s" % (args[3], args[4])
        if actions:
            line += "\t%d\t%s" % (counter[0], ",".join(actions))
        with open(record, "a", encoding="utf-8") as f:
            f.write(line + "\n")
        invocation.return_value(GLib.Variant("(u)", (counter[0],)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("e2e", "orvanta", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    def invoke():
        try:
            with open(record + ".invoke", encoding="utf-8") as f:
                number, action = f.read().split()
            os.remove(record + ".invoke")
        except (OSError, ValueError):
            return True
        conn.emit_signal(None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                         "ActionInvoked", GLib.Variant("(us)", (int(number), action)))
        return True

    GLib.timeout_add(100, invoke)


def on_name(conn, name):
    open(record, "a").close()  # tells the test the server is ready


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, lambda *a: sys.exit(1))
GLib.MainLoop().run()
