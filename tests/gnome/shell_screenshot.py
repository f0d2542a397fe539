#!/usr/bin/env python3
"""Screenshots of a GNOME session through GNOME Shell's own Screenshot
interface (which the test desktop of scripts/with-gnome opens to the tests):
what grim is to the sway tests.

Usage: shell_screenshot.py FILE.png                 the whole screen
       shell_screenshot.py --ppm FILE.ppm           the same as a binary PPM (for panel_cards.py)
       shell_screenshot.py --darkest X Y W H        the darkest value (0-255) of an area
       shell_screenshot.py --lumas X Y W H          "DARKEST BRIGHTEST": the least and greatest
                                                    luma (0-255) of an area's pixels
Exit status 1 when the shell refuses.
"""
import os
import sys
import tempfile

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402


def shoot(path, area=None):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if area:
        method, args = "ScreenshotArea", GLib.Variant("(iiiibs)", (*area, False, path))
    else:
        method, args = "Screenshot", GLib.Variant("(bbs)", (False, False, path))
    ok, _ = bus.call_sync("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                          method, args, GLib.VariantType("(bs)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()
    if not ok:
        raise SystemExit("shell_screenshot.py: the shell took no screenshot")


def rgb_rows(path):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    width, height, stride, channels = (pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride(),
                                       pixbuf.get_n_channels())
    pixels = pixbuf.get_pixels()
    rows = []
    for y in range(height):
        row = pixels[y * stride:y * stride + width * channels]
        if channels == 4:
            row = bytes(b for i, b in enumerate(row) if i % 4 != 3)
        rows.append(row)
    return width, height, rows


def main(argv):
    if len(argv) == 1 and not argv[0].startswith("--"):
        shoot(os.path.abspath(argv[0]))
        return 0
    with tempfile.TemporaryDirectory() as scratch:
        png = os.path.join(scratch, "shot.png")
        if len(argv) == 2 and argv[0] == "--ppm":
            shoot(png)
            width, height, rows = rgb_rows(png)
            with open(argv[1], "wb") as out:
                out.write(b"P6\n%d %d\n255\n" % (width, height))
                out.write(b"".join(rows))
            return 0
        if len(argv) == 5 and argv[0] == "--darkest":
            shoot(png, tuple(int(v) for v in argv[1:]))
            _, _, rows = rgb_rows(png)
            print(min(min(row) for row in rows) if rows else 255)
            return 0
        if len(argv) == 5 and argv[0] == "--lumas":
            shoot(png, tuple(int(v) for v in argv[1:]))
            _, _, rows = rgb_rows(png)
            lumas = [(299 * row[i] + 587 * row[i + 1] + 114 * row[i + 2]) // 1000
                     for row in rows for i in range(0, len(row), 3)]
            print(min(lumas, default=0), max(lumas, default=0))
            return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except GLib.Error as error:
        print(f"shell_screenshot.py: {error.message}", file=sys.stderr)
        sys.exit(1)
