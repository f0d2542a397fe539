#!/usr/bin/env python3
"""Prints what a terminal window shows to accessibility (VTE's text: the
screen's lines, trailing empty lines dropped).

Usage: atspi_terminal.py TITLE
The first element of the terminal role in the first window of that title.
Exit status 1 when there is none yet.
"""
import sys

from atspi_windows import Atspi, first_in_windows


def main(title):
    found = first_in_windows(title, lambda node: node.get_role() == Atspi.Role.TERMINAL)
    if found is None:
        return 1
    print(Atspi.Text.get_text(found, 0, Atspi.Text.get_character_count(found)).rstrip("\n"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
