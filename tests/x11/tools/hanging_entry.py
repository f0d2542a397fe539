#!/usr/bin/env python3
"""A GTK window with an entry that stops answering on SIGUSR1: its main loop
blocks (a sleep inside a callback) for the given seconds, while the process
stays on the accessibility bus, as an application that hangs does.
Usage: hanging_entry.py TITLE [SECONDS]"""
import signal
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

title = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0


def hang():
    print("hanging", flush=True)
    time.sleep(seconds)
    print("answering again", flush=True)
    return GLib.SOURCE_CONTINUE  # the signal source stays, for another hang


window = Gtk.Window(title=title)
window.set_default_size(400, 60)
window.add(Gtk.Entry())
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, hang)
Gtk.main()
