#!/usr/bin/python3
"""work_watch.py answers|events PID SECONDS

Watches the running program PID over AT-SPI for SECONDS seconds, or until it ends, and prints
one line per fact, tab-separated, the first field the wall-clock time in milliseconds. First:
  TIME watching               the watch has begun
then, with "answers":
  TIME answered MS ENABLED    the program answered a question on its "Файл" menu item in MS ms,
                              the item being enabled (1) or not (0); asked 50 ms after each
                              answer, one message each, so the longest answer is about the
                              longest the window was frozen; a question waits as long as it
                              takes
  TIME unanswered MS          the program ended, or the watch's time ran out, MS ms after the
                              last question was asked, with no answer to it
or with "events":
  TIME event TYPE DETAIL      an event the program sent, such as
                              object:state-changed:enabled 0 when one of its buttons is disabled
The events are sent as things change, even by a program that answers nothing meanwhile: they
are watched apart from the questions, which would hold them up, and their source is not asked
about, which would wait for the program; the bus is taken to be the check's own, with no other
program on it. Waits up to 20 s for the program to appear with its "Файл" menu item."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from accessible_tree import find_application  # noqa: E402

PROBE_MS = 50
EVENTS = ("object:state-changed:enabled", "object:state-changed:showing",
          "object:property-change:accessible-name")


def say(*fields):
    print("\t".join(str(field) for field in (round(time.time() * 1000),) + fields), flush=True)


def find(accessible, role, name):
    if accessible.get_role_name() == role and accessible.get_name() == name:
        return accessible
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        found = child and find(child, role, name)
        if found:
            return found
    return None


def accessibility_bus():
    """A connection of its own to the accessibility bus, on which a question to the program is
    one message, asked and answered, with nothing of libatspi's in between."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                None, GLib.VariantType("(s)"), 0, -1, None).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def main():
    mode, pid, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    deadline = time.monotonic() + 20
    item = None
    while item is None:
        application = find_application(pid)
        item = application and find(application, "menu item", "Файл")
        if item is None:
            if time.monotonic() > deadline:
                sys.exit(f"no \"Файл\" menu item of process {pid} after 20 s")
            time.sleep(0.2)
    loop = GLib.MainLoop()

    def on_event(event):
        # No other program is on the check's own bus to send events.
        say("event", event.type, event.detail1)

    enabled_bit = int(Atspi.StateType.ENABLED)

    def probe():
        asked = time.monotonic()
        try:
            states = bus.call_sync(item.app.bus_name, item.path, "org.a11y.atspi.Accessible",
                                   "GetState", None, GLib.VariantType("(au)"), 0,
                                   int(seconds * 1000), None).unpack()[0]
        except GLib.Error:
            say("unanswered", round((time.monotonic() - asked) * 1000))
            loop.quit()  # the program has ended
            return False
        enabled = states[enabled_bit // 32] >> (enabled_bit % 32) & 1
        say("answered", round((time.monotonic() - asked) * 1000), enabled)
        return True

    if mode == "events":
        listener = Atspi.EventListener.new(on_event)
        for kind in EVENTS:
            listener.register(kind)
    else:
        bus = accessibility_bus()
        GLib.timeout_add(PROBE_MS, probe)
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    say("watching")
    loop.run()


main()
