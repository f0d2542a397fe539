#!/usr/bin/env python3
"""The windows of the running KWin, asked through a KWin script over D-Bus.

Usage: kwin_windows.py list             one line per window, the active one first
       kwin_windows.py active           the active window's line (exit 1: none)
       kwin_windows.py activate TITLE   activates the window of that caption
       kwin_windows.py move TITLE X Y   moves the window of that caption there
A line is "CLASS ACTIVE KIND PID X Y W H CAPTION": its resource class,
"active" or "-", "wayland" or "x11" (an Xwayland client), its process, its
frame on the screen.

KWin tells Wayland clients nothing of other windows; its scripts see them all.
The script is loaded through org.kde.KWin /Scripting, started, and reports
back with callDBus to this process's unique bus name; then it is unloaded.
This is the tests' own instrument (the desktop's view of its windows), as
swaymsg is on sway.
"""
import json
import os
import sys
import tempfile

import gi
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = "org.velto.KWinWindowsProbe"
NODE = Gio.DBusNodeInfo.new_for_xml(
    '<node><interface name="%s"><method name="report"><arg type="s" direction="in"/></method>'
    "</interface></node>" % INTERFACE
)

SCRIPT = """
function describe(w) {
  const g = w.frameGeometry;
  return {caption: String(w.caption), klass: String(w.resourceClass), pid: w.pid,
          x11: w.windowId !== undefined && w.windowId > 0,
          active: w === workspace.activeClient, x: g.x, y: g.y, width: g.width, height: g.height};
}
const wanted = %(activate)s;
const place = %(place)s;
let done = null;
if (wanted !== null) {
  for (const w of workspace.clientList()) {
    if (String(w.caption) !== wanted) continue;
    if (place !== null) {
      const g = w.frameGeometry;
      w.frameGeometry = {x: place[0], y: place[1], width: g.width, height: g.height};
    } else {
      workspace.activeClient = w;
    }
    done = describe(w);
  }
}
// Windows, not the layer surfaces (panels) KWin lists beside them, which no
// window switcher shows.
const all = workspace.clientList().filter(w => (w.normalWindow || w.dialog) && !w.skipSwitcher).map(describe);
callDBus(%(service)s, "/", "%(interface)s", "report", JSON.stringify({windows: all, activated: done}));
"""


def run_script(bus, activate, place=None):
    answer = {}
    loop = GLib.MainLoop()

    def on_call(_conn, _sender, _path, _iface, _method, params, invocation):
        answer.update(json.loads(params.unpack()[0]))
        invocation.return_value(None)
        loop.quit()

    registration = bus.register_object("/", NODE.interfaces[0], on_call, None, None)
    source = SCRIPT % {
        "activate": json.dumps(activate),
        "place": json.dumps(place),
        "service": json.dumps(bus.get_unique_name()),
        "interface": INTERFACE,
    }
    name = "velto-probe-%d" % os.getpid()
    with tempfile.NamedTemporaryFile("w", suffix=".js", dir=os.environ.get("XDG_RUNTIME_DIR")) as f:
        f.write(source)
        f.flush()
        os.chmod(f.name, 0o644)

        def call(path, iface, method, args=None, reply="()"):
            return bus.call_sync("org.kde.KWin", path, iface, method, args, GLib.VariantType(reply),
                                 Gio.DBusCallFlags.NONE, 5000, None)

        call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", GLib.Variant("(s)", (name,)), "(b)")
        script_id = call("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                         GLib.Variant("(ss)", (f.name, name)), "(i)").unpack()[0]
        if script_id < 0:
            raise RuntimeError("KWin did not load the script")
        try:
            # Starts the scripts loaded and not yet running (the object of
            # one script has another path in KWin 5 and 6).
            call("/Scripting", "org.kde.kwin.Scripting", "start")
            GLib.timeout_add(5000, loop.quit)
            loop.run()
        finally:
            call("/Scripting", "org.kde.kwin.Scripting", "unloadScript", GLib.Variant("(s)", (name,)), "(b)")
            bus.unregister_object(registration)
    if not answer:
        raise RuntimeError("the KWin script did not report")
    return answer


def line(w):
    return "%s %s %s %d %d %d %d %d %s" % (w["klass"] or "-", "active" if w["active"] else "-",
                                           "x11" if w["x11"] else "wayland", w["pid"], w["x"], w["y"], w["width"],
                                           w["height"], w["caption"])


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if command == "list" and len(sys.argv) == 2:
        windows = run_script(bus, None)["windows"]
        for w in sorted(windows, key=lambda w: not w["active"]):
            print(line(w))
        return 0
    if command == "active" and len(sys.argv) == 2:
        active = [w for w in run_script(bus, None)["windows"] if w["active"]]
        if not active:
            return 1
        print(line(active[0]))
        return 0
    if command == "activate" and len(sys.argv) == 3:
        done = run_script(bus, sys.argv[2])["activated"]
        if done is None:
            print("kwin_windows.py: no window titled %r" % sys.argv[2], file=sys.stderr)
            return 1
        return 0
    if command == "move" and len(sys.argv) == 5:
        done = run_script(bus, sys.argv[2], [int(sys.argv[3]), int(sys.argv[4])])["activated"]
        if done is None:
            print("kwin_windows.py: no window titled %r" % sys.argv[2], file=sys.stderr)
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
