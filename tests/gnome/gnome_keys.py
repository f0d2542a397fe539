#!/usr/bin/env python3
"""Types into the focused window of a GNOME session through Mutter's remote
desktop interface (org.gnome.Mutter.RemoteDesktop on the session bus), which
takes no consent: what the tests type with where wtype has no virtual
keyboard to use.

Usage: gnome_keys.py [TEXT | -k KEY | -M MOD | -m MOD | -s MS]...
  TEXT    typed character by character (any Unicode character)
  -k KEY  a key pressed and released (an X keysym name: Return, Escape, a, F5)
  -M MOD  a modifier pressed (shift, ctrl, alt, super), -m MOD released
  -s MS   a pause
Every modifier still down is released at the end. Exit status 1 when the
interface is missing or refuses.
"""
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib  # noqa: E402

MODIFIERS = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L", "super": "Super_L"}


def keysym_of_name(name):
    keysym = Gdk.keyval_from_name(name)
    if keysym in (0, 0xFFFFFF):
        raise SystemExit(f"gnome_keys.py: no key is named {name!r}")
    return keysym


def keysym_of_char(char):
    if char == "\n":
        return keysym_of_name("Return")
    keysym = Gdk.unicode_to_keyval(ord(char))
    return keysym


def main(argv):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, args=None, reply="()"):
        return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                             GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000, None)

    session = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                   reply="(o)").unpack()[0]
    iface = "org.gnome.Mutter.RemoteDesktop.Session"
    call(session, iface, "Start")

    def key(keysym, down):
        call(session, iface, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, down)))

    # A new session's virtual keyboard comes up a moment after Start, and
    # the key events sent before are lost: a Shift goes first, and the text
    # waits until it could have arrived.
    key(keysym_of_name("Shift_L"), True)
    key(keysym_of_name("Shift_L"), False)
    time.sleep(0.1)
    held = []
    args = list(argv)
    try:
        while args:
            arg = args.pop(0)
            if arg in ("-k", "-M", "-m", "-s"):
                if not args:
                    raise SystemExit(f"gnome_keys.py: {arg} takes a value")
                value = args.pop(0)
                if arg == "-k":
                    keysym = keysym_of_name(value)
                    key(keysym, True)
                    key(keysym, False)
                elif arg == "-M":
                    keysym = keysym_of_name(MODIFIERS.get(value, value))
                    key(keysym, True)
                    held.append(keysym)
                elif arg == "-m":
                    keysym = keysym_of_name(MODIFIERS.get(value, value))
                    key(keysym, False)
                    if keysym in held:
                        held.remove(keysym)
                else:
                    time.sleep(int(value) / 1000)
                continue
            for char in arg:
                keysym = keysym_of_char(char)
                key(keysym, True)
                key(keysym, False)
    finally:
        for keysym in reversed(held):
            key(keysym, False)
        call(session, iface, "Stop")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except GLib.Error as error:
        print(f"gnome_keys.py: {error.message}", file=sys.stderr)
        sys.exit(1)
