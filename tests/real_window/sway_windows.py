#!/usr/bin/python3
"""sway_windows.py

Prints the windows that sway shows (swaymsg -t get_tree), one line per window, tab-separated:
sway's id, process id, app_id, shell (xdg_shell or xwayland), x, y, width, height (of the
window with its decorations, in logical pixels), the title, and x, y of the window's content
within that."""
import json
import subprocess
import sys


def windows(node):
    if node.get("type") in ("con", "floating_con") and node.get("pid"):
        rect, content = node["rect"], node.get("window_rect") or {"x": 0, "y": 0}
        yield [node["id"], node["pid"], node.get("app_id") or "", node.get("shell") or "",
               rect["x"], rect["y"], rect["width"], rect["height"], node.get("name") or "",
               content["x"], content["y"]]
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from windows(child)


def main():
    tree = subprocess.run(["swaymsg", "--raw", "--type", "get_tree"], check=True,
                          capture_output=True, timeout=10).stdout
    for fields in windows(json.loads(tree)):
        print("\t".join(str(field).replace("\t", " ").replace("\n", " ") for field in fields))


sys.exit(main())
