#!/usr/bin/env python3
"""Prints what a terminal window shows to accessibility (VTE's text: the
screen's lines, trailing empty lines dropped).

Usage: atspi_terminal.py TITLE
The first element of the terminal role in the first window of that title.
Exit status 1 when there is none yet.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def terminal(node, depth=0):
    if depth > 40:
        return None
    if node.get_role() == Atspi.Role.TERMINAL:
        return node
    for index in range(node.get_child_count()):
        found = terminal(node.get_child_at_index(index), depth + 1)
        if found is not None:
            return found
    return None


def main(title):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            for w in range(app.get_child_count() if app else 0):
                window = app.get_child_at_index(w)
                if window is None or window.get_name() != title:
                    continue
                found = terminal(window)
                if found is not None:
                    print(Atspi.Text.get_text(found, 0, Atspi.Text.get_character_count(found)).rstrip("\n"))
                    return 0
        except GLib.Error:
            continue
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
