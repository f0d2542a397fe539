#!/usr/bin/env python3
"""Answers the consent dialog that GNOME's portal (xdg-desktop-portal-gnome)
shows when a program asks for remote control of the keyboard, through AT-SPI,
as a person would with the pointer: "allow" ticks "Allow remote interaction"
(off by default; without it Share starts nothing) and presses Share; "deny"
presses Cancel; "share-only" presses Share without the tick (GNOME 43's
portal then never answers the program).

Usage: portal_dialog.py allow|deny|share-only [SECONDS]
Waits at most SECONDS (default 15) for the dialog. Exit status 1 when no
dialog came, 2 on a bad argument.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

APP = "xdg-desktop-portal-gnome"
TITLE = "Remote desktop"


def find(node, role, label, depth=0):
    if depth > 30:
        return None
    if node.get_role_name() == role and label in (node.get_name() or ""):
        return node
    for index in range(node.get_child_count()):
        found = find(node.get_child_at_index(index), role, label, depth + 1)
        if found is not None:
            return found
    return None


def dialog():
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_name() != APP:
            continue
        for w in range(app.get_child_count()):
            window = app.get_child_at_index(w)
            if window is not None and window.get_name() == TITLE:
                return window
    return None


def answer(window, how):
    if how == "deny":
        return find(window, "push button", "Cancel")
    interaction = find(window, "check box", "Allow remote interaction")
    share = find(window, "push button", "Share")
    if interaction is None or share is None:
        return None
    if how == "allow" and not interaction.get_state_set().contains(Atspi.StateType.CHECKED):
        interaction.do_action(0)
    return share


def main(argv):
    if not argv or argv[0] not in ("allow", "deny", "share-only"):
        print(__doc__, file=sys.stderr)
        return 2
    how = argv[0]
    deadline = time.monotonic() + (float(argv[1]) if len(argv) > 1 else 15)
    while time.monotonic() < deadline:
        try:
            window = dialog()
            button = answer(window, how) if window is not None else None
            if button is not None:
                button.do_action(0)
                print(f"portal dialog: {'Cancel' if how == 'deny' else 'Share'} pressed")
                return 0
        except GLib.Error:
            pass  # the dialog is still being built, or went away
        time.sleep(0.1)
    print(f"portal dialog: no \"{TITLE}\" dialog of {APP} came", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
