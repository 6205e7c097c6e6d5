#!/usr/bin/python3
"""drag_source.py PATH

A window that a file is dragged from, as a file manager's: GTK's own drag source (XDND under
X11, the data device under Wayland), offering PATH as a file URL (text/uri-list) to be copied.
It fills the top left corner of the screen, 200 x 200 logical pixels, titled "drag source", and
once a drag from it has ended prints one line and exits:
  dropped COPY   the target took the drop, as the action it chose
  refused        the target refused it (the drop cursor said no) or there was none"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402


def main():
    uri = GLib.filename_to_uri(sys.argv[1], None)
    window = Gtk.Window(title="drag source")
    window.set_default_size(200, 200)
    window.move(0, 0)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_add_uri_targets()

    def give(_widget, _context, data, _info, _time):
        data.set_uris([uri])

    # Once: a failed drag ends too.
    def say(line):
        print(line, flush=True)
        Gtk.main_quit()
        window.destroy()

    def failed(_widget, _context, _result):
        say("refused")
        return True

    def ended(_widget, context):
        action = context.get_selected_action()
        if window.get_visible():
            say("dropped " + action.value_nicks[0].upper() if action else "refused")

    area.connect("drag-data-get", give)
    area.connect("drag-failed", failed)
    area.connect("drag-end", ended)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
