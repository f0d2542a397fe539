#!/usr/bin/env python3
"""Prints the text of the editable field in a window, read through AT-SPI.

Usage: atspi_field.py TITLE
       atspi_field.py --caret TITLE   "X Y W H": the character before the caret,
                                      as the toolkit places it (a native Wayland
                                      one: inside its surface)
       atspi_field.py --focused TITLE "focused" or "unfocused": whether the field
                                      shows the keyboard focus to accessibility
The first editable element (depth first) of the first window of that title
on the accessibility bus (two zenity processes, a native one and one through
Xwayland, have the same application name: the title tells them apart).
Exit status 1 when there is no such window or field (the caller polls until
it appears).
"""
import sys

from atspi_windows import Atspi, first_in_windows


def editable(node):
    return node.get_state_set().contains(Atspi.StateType.EDITABLE) and "Text" in node.get_interfaces()


def main(argv):
    caret = argv[0] == "--caret"
    focus = argv[0] == "--focused"
    field = first_in_windows(argv[-1], editable)
    if field is None:
        return 1
    if focus:
        print("focused" if field.get_state_set().contains(Atspi.StateType.FOCUSED) else "unfocused")
    elif caret:
        offset = max(Atspi.Text.get_caret_offset(field) - 1, 0)
        r = Atspi.Text.get_character_extents(field, offset, Atspi.CoordType.SCREEN)
        print(r.x, r.y, r.width, r.height)
    else:
        print(Atspi.Text.get_text(field, 0, Atspi.Text.get_character_count(field)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
