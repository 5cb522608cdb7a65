#!/usr/bin/python3
"""Looks at the running program from outside, as a desktop would.

  text PID ID REGEX TIMEOUT   waits until the page element with that id shows
                              text matching REGEX (accessibility tree), prints it
  menu PID                    prints the tray menu's labels, one per line
  status PID                  prints the tray icon's status (Active, NeedsAttention)
  click PID N                 clicks the tray menu's Nth item (1-based)
  activate PID                activates the tray icon itself (secondary activation)
  press PID ID                presses the page's control with that id
  centre PID NAME TIMEOUT     waits for a page element whose accessible name
                              starts with NAME, scrolls it into view and
                              prints its centre on the screen as "X Y" (to
                              click it as a user does)
  button PID LABEL TIMEOUT    waits for a push or radio button of the program
                              named LABEL (e.g. in a dialog) and presses it
  extents PID ID...           prints each page element's on-screen box as
                              "ID X Y WIDTH HEIGHT" (accessibility tree)
  entry PID TEXT TIMEOUT      waits until an editable text field of the
                              program holds exactly TEXT (e.g. in a dialog)
  fill PID OLD NEW TIMEOUT    waits for the text field holding exactly OLD,
                              gives it the focus and replaces its text with
                              NEW in one change (no keystrokes to race a
                              field's completion), then checks it holds NEW
"""
import re
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

ITEM_PATH = "/org/ayatana/NotificationItem/orvanta"
MENU_PATH = ITEM_PATH + "/Menu"


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(conn, dest, path, iface, method, args, reply_type=None):
    return conn.call_sync(dest, path, iface, method, args,
                          GLib.VariantType.new(reply_type) if reply_type else None,
                          Gio.DBusCallFlags.NONE, 5000, None)


def connections_of(conn, pid):
    names = call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "ListNames", None, "(as)").unpack()[0]
    found = []
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            owner = call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)").unpack()[0]
        except GLib.Error:
            continue
        if owner == pid:
            found.append(name)
    return found


def menu_items(conn, pid):
    """(bus name, [(id, label)]) of the program's tray menu."""
    for name in connections_of(conn, pid):
        try:
            layout = call(conn, name, MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        except GLib.Error:
            continue
        items = []
        for child in layout[1][2]:
            item_id, props, _ = child
            if props.get("visible", True) and props.get("type", "standard") != "separator":
                items.append((item_id, props.get("label", "")))
        return name, items
    raise SystemExit("no tray menu published by process %d" % pid)


def page_element(pid, element_id):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except GLib.Error:
            continue
        found = find_node(app, has_id(element_id))
        if found is not None:
            return found
    return None


def page_text(pid, element_id):
    found = page_element(pid, element_id)
    if found is None:
        return None
    return Atspi.Text.get_text(found, 0, Atspi.Text.get_character_count(found))


def find_node(node, matches, depth=0):
    """The first node of the accessibility tree under `node` for which
    `matches` holds, or None; a node that vanishes mid-walk ends the search."""
    if depth > 60:
        return None
    try:
        if matches(node):
            return node
        count = node.get_child_count()
    except GLib.Error:
        return None
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            return None
        if child is not None:
            hit = find_node(child, matches, depth + 1)
            if hit is not None:
                return hit
    return None


def has_id(element_id):
    return lambda node: (node.get_attributes() or {}).get("id") == element_id


def is_entry_holding(text):
    def matches(node):
        return (node.get_role() == Atspi.Role.TEXT
                and node.get_state_set().contains(Atspi.StateType.EDITABLE)
                and Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node)) == text)
    return matches


def entry_holding(pid, text):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                found = find_node(app, is_entry_holding(text))
                if found is not None:
                    return found
        except GLib.Error:
            continue
    return None


def button_named(pid, label):
    """The program's push or radio button named `label`, looked for in its
    newest window first (a dialog before the window it belongs to)."""
    def matches(node):
        return node.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.RADIO_BUTTON) and node.get_name() == label
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
            for j in reversed(range(app.get_child_count())):
                window = app.get_child_at_index(j)
                found = find_node(window, matches) if window is not None else None
                if found is not None:
                    return found
        except GLib.Error:
            continue
    return None


def wait_for_entry(pid, text, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = entry_holding(pid, text)
        if found is not None:
            return found
        time.sleep(0.2)
    print("no text field holds %r" % text, file=sys.stderr)
    return None


def main(argv):
    command, pid = argv[1], int(argv[2])
    if command == "text":
        element_id, pattern, timeout = argv[3], re.compile(argv[4]), float(argv[5])
        end = time.monotonic() + timeout
        last = None
        while time.monotonic() < end:
            try:
                last = page_text(pid, element_id)
            except GLib.Error:  # the element is being replaced: look again
                last = None
            if last is not None and pattern.search(last):
                print(last)
                return 0
            time.sleep(0.05)
        print("element %r shows %r, not %r" % (element_id, last, pattern.pattern), file=sys.stderr)
        return 1
    if command == "entry":
        return 0 if wait_for_entry(pid, argv[3], float(argv[4])) is not None else 1
    if command == "fill":
        old, new, timeout = argv[3], argv[4], float(argv[5])
        found = wait_for_entry(pid, old, timeout)
        if found is None:
            return 1
        Atspi.Component.grab_focus(found)
        Atspi.EditableText.set_text_contents(found, new)
        return 0 if wait_for_entry(pid, new, timeout) is not None else 1
    if command == "extents":
        for element_id in argv[3:]:
            found = page_element(pid, element_id)
            if found is None:
                raise SystemExit("no element %r" % element_id)
            box = Atspi.Component.get_extents(found, Atspi.CoordType.SCREEN)
            print(element_id, box.x, box.y, box.width, box.height)
        return 0
    if command == "centre":
        end = time.monotonic() + float(argv[4])
        while True:
            found = None
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == pid:
                        found = find_node(app, lambda node: (node.get_name() or "").startswith(argv[3]))
                except GLib.Error:
                    continue
                if found is not None:
                    break
            if found is not None:
                Atspi.Component.scroll_to(found, Atspi.ScrollType.ANYWHERE)
                box = Atspi.Component.get_extents(found, Atspi.CoordType.SCREEN)
                if box.width > 0 and box.y >= 0:
                    print(box.x + box.width // 2, box.y + box.height // 2)
                    return 0
            if time.monotonic() > end:
                return 1
            time.sleep(0.2)
    if command == "button":
        end = time.monotonic() + float(argv[4])
        while True:
            found = button_named(pid, argv[3])
            if found is not None:
                Atspi.Action.do_action(found, 0)
                return 0
            if time.monotonic() > end:
                return 1
            time.sleep(0.2)
    if command == "press":
        found = page_element(pid, argv[3])
        if found is None:
            raise SystemExit("no element %r" % argv[3])
        Atspi.Action.do_action(found, 0)
        return 0
    conn = bus()
    if command == "menu":
        for _, label in menu_items(conn, pid)[1]:
            print(label)
        return 0
    if command == "status":
        name = menu_items(conn, pid)[0]
        status = call(conn, name, ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Status")), "(v)").unpack()[0]
        print(status)
        return 0
    if command == "click":
        name, items = menu_items(conn, pid)
        item_id = items[int(argv[3]) - 1][0]
        call(conn, name, MENU_PATH, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), None)
        return 0
    if command == "activate":
        name, _ = menu_items(conn, pid)
        call(conn, name, ITEM_PATH, "org.kde.StatusNotifierItem", "SecondaryActivate",
             GLib.Variant("(ii)", (0, 0)), None)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
