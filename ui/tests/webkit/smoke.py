#!/usr/bin/python3
"""Renders each page of the built bundle in WebKitGTK (the engine the program
ships with) under a display, with a page-side fake of the native contract, and
saves a snapshot per page. A manual check, run through scripts/with-desktop:

    scripts/with-desktop ui/tests/webkit/smoke.py build/ui/dist test-artifacts/webkit
"""
import http.server
import json
import os
import subprocess
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

dist, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)

ANSWERS = {
    "get_target_language": "ja", "get_action_mode": "both", "get_output_mode": "append",
    "get_rewrite_style": "casual", "get_panel_config": {"direction": "below"},
    "shell:app_version": "0.2.2", "check_permissions": {"accessibility": False},
    "shell:autostart_is_enabled": True,
}
FAKE = """
window.__velto = { label: %s, queue: [], dispatch(e, p, t) { this.queue.push([e, p, t]); } };
const answers = %s;
window.webkit.messageHandlers = { velto: { postMessage: (m) => {
  if (m.cmd === 'shell:emit') { setTimeout(() => window.__velto.dispatch(m.args.event, m.args.payload, null)); return Promise.resolve({ ok: null }); }
  if (m.cmd === 'translate') return new Promise(() => {});
  return Promise.resolve(m.cmd in answers ? { ok: answers[m.cmd] } : { err: 'not here: ' + m.cmd });
} } };
"""
EVENTS = {
    "inline-preview": [["inline-translation-chunk", "こんにちは、元気ですか？ "], ["inline-translation-chunk", "今日は良い天気ですね。"], ["inline-translation-complete", None]],
    "onboarding-preview": [["translation-chunk", "Hola, ¿cómo estás?"], ["translation-complete", None]],
}
PAGES = [("main", 520, 610), ("inline-preview", 440, 240), ("onboarding", 900, 640), ("onboarding-preview", 440, 200)]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=dist, **k)

    def log_message(self, *a):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
threading.Thread(target=server.serve_forever, daemon=True).start()
origin = "http://127.0.0.1:%d/" % server.server_address[1]
pending = list(PAGES)


def next_page():
    if not pending:
        Gtk.main_quit()
        return
    label, width, height = pending.pop(0)
    manager = WebKit2.UserContentManager()
    manager.add_script(WebKit2.UserScript(
        "window.webkit = window.webkit || {};" + FAKE % (json.dumps(label), json.dumps(ANSWERS)),
        WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    view.get_settings().set_enable_write_console_messages_to_stdout(True)
    window = Gtk.Window()
    window.set_decorated(False)
    window.set_default_size(width, height)
    window.move(0, 0)
    window.add(view)
    window.show_all()
    view.load_uri(origin)
    view.connect("web-process-terminated", lambda v, r: print("web process ended", label, r))

    def send_events():
        for event, payload in EVENTS.get(label, []):
            view.evaluate_javascript("window.__velto.dispatch(%s, %s, null)" % (json.dumps(event), json.dumps(payload)), -1, None, None, None, None, None)
        GLib.timeout_add(3000, snapshot)
        return False

    def snapshot():
        x, y = window.get_position()
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                        os.path.join(out, label + ".png")], check=False)
        print("saved", label)
        window.destroy()
        GLib.idle_add(next_page)
        return False

    GLib.timeout_add(9000, send_events)


GLib.idle_add(next_page)
GLib.timeout_add_seconds(170, Gtk.main_quit)
Gtk.main()
