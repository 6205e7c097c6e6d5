#!/usr/bin/python3
"""accessible_tree.py PID TIMEOUT

Prints the accessibility tree that the running program PID shows over AT-SPI, one line per
object, tab-separated: depth, role, name, x, y, width, height (logical pixels on the screen),
and the object's text when it has one. Waits up to TIMEOUT seconds for the program to appear
with a window."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Tabs and line breaks inside a name or a text would break the line format.
ESCAPES = str.maketrans({"\t": "\\t", "\n": "\\n", "\\": "\\\\"})


def find_application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None and application.get_process_id() == pid:
            return application
    return None


def text_of(accessible):
    if "Text" not in accessible.get_interfaces():
        return ""
    return Atspi.Text.get_text(accessible, 0, Atspi.Text.get_character_count(accessible))


def lines(accessible, depth):
    extents = accessible.get_extents(Atspi.CoordType.SCREEN)
    fields = [depth, accessible.get_role_name(), accessible.get_name() or "", extents.x, extents.y,
              extents.width, extents.height, text_of(accessible)]
    yield "\t".join(str(field).translate(ESCAPES) for field in fields)
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None:
            yield from lines(child, depth + 1)


def main():
    pid, timeout = int(sys.argv[1]), float(sys.argv[2])
    deadline = time.monotonic() + timeout
    application = find_application(pid)
    while application is None or application.get_child_count() == 0:
        if time.monotonic() > deadline:
            sys.exit(f"no accessible window of process {pid} after {timeout} s")
        time.sleep(0.2)
        application = find_application(pid)
    for line in lines(application, 0):
        print(line)


if __name__ == "__main__":
    main()
