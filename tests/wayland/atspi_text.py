#!/usr/bin/env python3
"""Prints the text of an application's editable text field, read through AT-SPI.

Usage: atspi_text.py APPLICATION-NAME
       atspi_text.py --active APPLICATION-NAME
The first editable element (depth first) of the first application of that
name on the accessibility bus. Exit status 1 when there is no such
application or field (the caller polls until it appears). With --active:
"active" or "inactive", whether the application's first window is the active
one (the toolkit's view of the compositor's activation).
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def editable(node, depth=0):
    if depth > 40:
        return None
    try:
        if node.get_state_set().contains(Atspi.StateType.EDITABLE) and "Text" in node.get_interfaces():
            return node
        for index in range(node.get_child_count()):
            found = editable(node.get_child_at_index(index), depth + 1)
            if found is not None:
                return found
    except gi.repository.GLib.Error:
        return None  # the application went away mid-walk
    return None


def main():
    active = sys.argv[1] == "--active"
    name = sys.argv[2] if active else sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_name() != name:
            continue
        if active:
            if app.get_child_count() == 0:
                continue
            window = app.get_child_at_index(0)
            print("active" if window.get_state_set().contains(Atspi.StateType.ACTIVE) else "inactive")
            return 0
        field = editable(app)
        if field is not None:
            print(Atspi.Text.get_text(field, 0, Atspi.Text.get_character_count(field)))
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
