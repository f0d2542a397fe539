#!/usr/bin/env python3
"""The windows of a GNOME session, read through GNOME Shell's Eval (which the
test desktop of scripts/with-gnome opens): what swaymsg's tree is to the sway
tests, independent of anything the program ships.

Usage: shell_windows.py                 one line per window:
                                        ID PID CLIENT FOCUSED X Y W H BX BY BW BH WM_CLASS TITLE
                                        (CLIENT x11 or wayland; FOCUSED focused or -; the frame,
                                        then the buffer (the surface with its shadow))
       shell_windows.py --activate TITLE  activates the first window of that title
       shell_windows.py --move TITLE X Y  moves that window's frame to X, Y
       shell_windows.py --overview        "shown" or "hidden"
Exit status 1 when the shell refuses (no Eval) or no window has that title.
"""
import json
import sys

from gi.repository import Gio, GLib

LIST = """
global.get_window_actors().map(a => a.get_meta_window()).filter(w => w).map(w => {
  const f = w.get_frame_rect(), b = w.get_buffer_rect();
  return [w.get_id(), w.get_pid(), w.get_client_type() === 1 ? 'x11' : 'wayland',
          w.has_focus() ? 'focused' : '-', f.x, f.y, f.width, f.height, b.x, b.y, b.width, b.height,
          w.get_wm_class() || '-', w.get_title() || ''];
})
"""
FIND = "global.get_window_actors().map(a => a.get_meta_window()).find(w => w && w.get_title() === %s)"


def evaluate(code):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    ok, value = bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                              GLib.Variant("(s)", (code,)), GLib.VariantType("(bs)"),
                              Gio.DBusCallFlags.NONE, 5000, None).unpack()
    if not ok:
        raise SystemExit(f"shell_windows.py: the shell refused: {value or 'no Eval (unsafe mode off)'}")
    return json.loads(value) if value else None


def main(argv):
    if not argv:
        for window in evaluate(LIST):
            print(" ".join(str(field) for field in window))
        return 0
    if argv[0] == "--overview":
        print("shown" if evaluate("imports.ui.main.overview.visible") else "hidden")
        return 0
    if argv[0] == "--activate" and len(argv) == 2:
        found = f"(w => w ? (imports.ui.main.activateWindow(w, global.get_current_time()), true) : false)({FIND})"
        return 0 if evaluate(found % json.dumps(argv[1])) else 1
    if argv[0] == "--move" and len(argv) == 4:
        x, y = int(argv[2]), int(argv[3])
        moved = f"(w => w ? (w.move_frame(true, {x}, {y}), true) : false)({FIND})"
        return 0 if evaluate(moved % json.dumps(argv[1])) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except GLib.Error as error:
        print(f"shell_windows.py: {error.message}", file=sys.stderr)
        sys.exit(1)
