"""What the AT-SPI readers of this folder share (imported, not run): the
first element, depth first, that a test is looking for in the windows of a
title on the accessibility bus.
"""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402,F401  (Atspi for the importers)


def first(node, matches, depth=0):
    """The first element under node (itself included) that matches, or None."""
    if depth > 40:
        return None
    if matches(node):
        return node
    for index in range(node.get_child_count()):
        found = first(node.get_child_at_index(index), matches, depth + 1)
        if found is not None:
            return found
    return None


def first_in_windows(title, matches):
    """The first matching element of the first window titled `title` that has
    one (two zenity processes, a native one and one through Xwayland, have
    the same application name: the title tells them apart); None when none."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        try:
            for w in range(app.get_child_count() if app else 0):
                window = app.get_child_at_index(w)
                if window is None or window.get_name() != title:
                    continue
                found = first(window, matches)
                if found is not None:
                    return found
        except GLib.Error:
            continue  # the application went away mid-walk
    return None
