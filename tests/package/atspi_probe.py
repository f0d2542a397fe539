#!/usr/bin/python3
"""Reads and presses what a program shows, through the accessibility bus (AT-SPI).

  atspi_probe.py names APP WINDOW          print the name of every object in the window
  atspi_probe.py has APP WINDOW TEXT       exit 0 when an object's name or text holds TEXT
  atspi_probe.py press APP WINDOW NAME     do the first action of the object named NAME
                                           (a button's press); exit 0 when it was done
  atspi_probe.py focus APP WINDOW NAME     give the keyboard focus to the object named NAME
                                           (a text field, to type into); exit 0 when it took it

APP is the application's name on the bus (the program's name), WINDOW the
window's title. Pages in a web view are part of the tree.
"""
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

MAX_OBJECTS = 5000


def find_window(app_name, title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != app_name:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_name() == title:
                return window
    return None


def walk(root):
    """Every object below root, breadth first, bounded."""
    queue, seen = [root], 0
    while queue and seen < MAX_OBJECTS:
        obj = queue.pop(0)
        seen += 1
        yield obj
        try:
            count = obj.get_child_count()
        except Exception:  # an object that went away meanwhile
            continue
        for k in range(count):
            try:
                child = obj.get_child_at_index(k)
            except Exception:
                child = None
            if child is not None:
                queue.append(child)


def name_of(obj):
    try:
        return obj.get_name() or ''
    except Exception:
        return ''


def text_of(obj):
    """What a text object shows (a paragraph's words have no name of their own)."""
    try:
        text = obj.get_text_iface()
        return text.get_text(0, text.get_character_count()) if text is not None else ''
    except Exception:
        return ''


def main(argv):
    if len(argv) < 4 or argv[1] not in ('names', 'has', 'press', 'focus'):
        print(__doc__, file=sys.stderr)
        return 2
    command, app_name, title = argv[1], argv[2], argv[3]
    window = find_window(app_name, title)
    if window is None:
        print(f'no window "{title}" of {app_name} on the accessibility bus', file=sys.stderr)
        return 1
    if command == 'names':
        for obj in walk(window):
            if name_of(obj):
                print(f'{obj.get_role_name()}: {name_of(obj)}')
        return 0
    wanted = argv[4]
    for obj in walk(window):
        name = name_of(obj)
        if command == 'has' and (wanted in name or wanted in text_of(obj)):
            return 0
        if command == 'press' and name == wanted:
            action = obj.get_action_iface()
            if action is None or action.get_n_actions() < 1:
                print(f'"{wanted}" has no action', file=sys.stderr)
                return 1
            return 0 if action.do_action(0) else 1
        if command == 'focus' and name == wanted:
            component = obj.get_component_iface()
            if component is None:
                print(f'"{wanted}" cannot take the focus', file=sys.stderr)
                return 1
            return 0 if component.grab_focus() else 1
    return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
