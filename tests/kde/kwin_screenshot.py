#!/usr/bin/env python3
"""A screenshot of the running KWin's active screen, as a binary PPM.

Usage: kwin_screenshot.py OUT.ppm [X Y W H]
       kwin_screenshot.py --colours X,Y...   "R G B" of each point, a line each
       kwin_screenshot.py --darkest X Y      the darkest value of the 60x20 strip there
       kwin_screenshot.py --until-darker X Y LEVEL -- COMMAND...
           starts COMMAND, then reads the strip until its darkest value is
           below LEVEL; prints the milliseconds from the start (one process
           for the whole wait: no start-up of its own in the figure)
KWin has no screencopy protocol (grim's); its org.kde.KWin.ScreenShot2
D-Bus interface writes the raw image into a pipe instead. KWin answers only
a caller its desktop entry names by absolute path with
`X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2`: the interpreter
running this script (tests/kde/kde_desktop.sh runs it with a copy of its own). With X Y W H, that area of the screen.
"""
import os
import subprocess
import sys
import threading
import time

import gi
from gi.repository import Gio, GLib  # noqa: E402

# QImage formats KWin answers in: 32 bits a pixel, in memory B G R A/X.
QIMAGE_RGB32, QIMAGE_ARGB32, QIMAGE_ARGB32_PREMULTIPLIED = 4, 5, 6


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--darkest":
        shot = capture(int(sys.argv[2]), int(sys.argv[3]), 60, 20)
        if shot is None:
            return 1
        print(min(shot[2]))
        return 0
    if len(sys.argv) > 6 and sys.argv[1] == "--until-darker" and sys.argv[5] == "--":
        x, y, level = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
        capture(x, y, 60, 20)  # the bus and KWin warmed up before the clock starts
        start = time.monotonic()
        child = subprocess.Popen(sys.argv[6:])
        seen = None
        while time.monotonic() - start < 5:
            shot = capture(x, y, 60, 20)
            if shot is not None and min(shot[2]) < level:
                seen = (time.monotonic() - start) * 1000
                break
        child.wait()
        if seen is None:
            print("no change within 5 s", file=sys.stderr)
            return 1
        print("%d" % seen)
        return 0
    if len(sys.argv) > 2 and sys.argv[1] == "--colours":
        points = [tuple(map(int, p.split(","))) for p in sys.argv[2:]]
        shot = capture()
        if shot is None:
            return 1
        width, height, rgb = shot
        for x, y in points:
            if not (0 <= x < width and 0 <= y < height):
                print("- - -")
                continue
            at = (y * width + x) * 3
            print(*rgb[at:at + 3])
        return 0
    if len(sys.argv) not in (2, 6):
        print(__doc__, file=sys.stderr)
        return 2
    shot = capture(*map(int, sys.argv[2:]))
    if shot is None:
        return 1
    width, height, rgb = shot
    with open(sys.argv[1], "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(rgb)
    return 0


def capture(*area):
    """(width, height, RGB bytes) of the active screen or an area; None on failure."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    index = fds.append(write_end)
    os.close(write_end)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(os.fdopen(read_end, "rb").read()), daemon=True)
    reader.start()
    options = {"include-cursor": GLib.Variant("b", False), "native-resolution": GLib.Variant("b", True)}
    if area:
        x, y, w, h = area
        method, args = "CaptureArea", GLib.Variant("(iiuua{sv}h)", (x, y, w, h, options, index))
    else:
        method, args = "CaptureActiveScreen", GLib.Variant("(a{sv}h)", (options, index))
    try:
        reply, _ = bus.call_with_unix_fd_list_sync("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                                   "org.kde.KWin.ScreenShot2", method, args,
                                                   GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds,
                                                   None)
    except GLib.Error as error:
        print("kwin_screenshot.py: %s" % error.message, file=sys.stderr)
        return None
    finally:
        # This process's copy of the write end: the image ends when KWin closes its own.
        for fd in fds.steal_fds():
            os.close(fd)
    reader.join(10)
    meta = reply.unpack()[0]
    width, height, stride, fmt = meta["width"], meta["height"], meta["stride"], meta["format"]
    if fmt not in (QIMAGE_RGB32, QIMAGE_ARGB32, QIMAGE_ARGB32_PREMULTIPLIED):
        print("kwin_screenshot.py: an image format this script does not read: %d" % fmt, file=sys.stderr)
        return None
    data = chunks[0] if chunks else b""
    if len(data) < stride * height:
        print("kwin_screenshot.py: %d bytes for %dx%d" % (len(data), width, height), file=sys.stderr)
        return None
    rows = []
    for row in range(height):
        line = data[row * stride:row * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(bytes(rgb))
    return width, height, b"".join(rows)


if __name__ == "__main__":
    sys.exit(main())
