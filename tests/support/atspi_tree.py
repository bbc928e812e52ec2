#!/usr/bin/python3
"""Prints what a screen reader finds in a program's windows over AT-SPI, one line per object:
depth, role, name and what it holds ("value=V min=A max=B" for a value, "text=T" for a text),
tab-separated. Usage: atspi_tree.py APPLICATION [WINDOW] (all windows where WINDOW is empty)
Exits 1 when the application (or its window) is not on the accessibility bus."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def holds(node):
    parts = []
    value = node.get_value_iface()
    if value is not None:
        parts.append(f"value={value.get_current_value():g} min={value.get_minimum_value():g} "
                     f"max={value.get_maximum_value():g}")
    text = node.get_text_iface()
    if text is not None:
        parts.append("text=" + text.get_text(0, text.get_character_count()))
    return " ".join(parts)


def walk(node, depth, out):
    out.append(f"{depth}\t{node.get_role_name()}\t{node.get_name() or ''}\t{holds(node)}")
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    application = sys.argv[1]
    window = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != application:
            continue
        out = []
        for j in range(app.get_child_count()):
            top = app.get_child_at_index(j)
            if top is not None and (window is None or top.get_name() == window):
                walk(top, 0, out)
        if out:
            print("\n".join(out))
            return 0
    return 1


sys.exit(main())
