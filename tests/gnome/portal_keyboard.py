#!/usr/bin/env python3
"""A client of the desktop portal's remote desktop (what a program installed
on GNOME uses to type into native applications): asks for the keyboard,
waits for the user's answer to the consent dialog, and types through the
portal session.

Usage: portal_keyboard.py SECONDS [TEXT]
Prints "version N devices N" (the portal's), then "start RESPONSE DEVICES"
(0: allowed, 1: cancelled, 2: failed; the device types allowed), or
"start no answer" when the dialog was not answered within SECONDS. With TEXT
(letters of the US layout), types it once allowed and prints "typed".
Exit status 0 when allowed, 1 otherwise.
"""
import random
import sys
import time

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
REMOTE = "org.freedesktop.portal.RemoteDesktop"
KEYBOARD = 1


def main(argv):
    bound = float(argv[0])
    text = argv[1] if len(argv) > 1 else ""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    sender = bus.get_unique_name()[1:].replace(".", "_")
    loop = GLib.MainLoop()

    def prop(name):
        return bus.call_sync(PORTAL, PATH, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (REMOTE, name)), None, 0, 10000, None).unpack()[0]

    print(f"version {prop('version')} devices {prop('AvailableDeviceTypes')}", flush=True)

    def request(method, args, seconds):
        # The Response is listened for on the request's path, known from the
        # token before the call goes out.
        token = f"velto{random.randrange(1 << 30)}"
        path = f"{PATH}/request/{sender}/{token}"
        answer = {}

        def on_response(_conn, _sender, _path, _iface, _signal, params):
            answer["response"] = params.unpack()
            loop.quit()

        sub = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None,
                                   Gio.DBusSignalFlags.NONE, on_response)
        bus.call_sync(PORTAL, PATH, REMOTE, method, args(token), None, 0, 10000, None)
        expired = []
        timer = GLib.timeout_add(int(seconds * 1000), lambda: expired.append(True) or loop.quit())
        loop.run()
        if not expired:
            GLib.source_remove(timer)
        bus.signal_unsubscribe(sub)
        return answer.get("response")

    created = request("CreateSession", lambda token: GLib.Variant("(a{sv})", ({
        "handle_token": GLib.Variant("s", token),
        "session_handle_token": GLib.Variant("s", f"s{token}")},)), 10)
    if not created or created[0] != 0:
        print(f"create {created}")
        return 1
    session = created[1]["session_handle"]
    selected = request("SelectDevices", lambda token: GLib.Variant("(oa{sv})", (session, {
        "handle_token": GLib.Variant("s", token), "types": GLib.Variant("u", KEYBOARD)})), 10)
    if not selected or selected[0] != 0:
        print(f"select {selected}")
        return 1
    started = request("Start", lambda token: GLib.Variant("(osa{sv})", (session, "", {
        "handle_token": GLib.Variant("s", token)})), bound)
    if started is None:
        print("start no answer", flush=True)
        return 1
    print(f"start {started[0]} {started[1].get('devices', 0)}", flush=True)
    if started[0] != 0:
        return 1
    if text:
        def key(keysym, down):
            bus.call_sync(PORTAL, PATH, REMOTE, "NotifyKeyboardKeysym",
                          GLib.Variant("(oa{sv}iu)", (session, {}, keysym, 1 if down else 0)), None, 0, 5000, None)
        # As through Mutter's own interface: the first key events of a new
        # session are lost while its keyboard comes up.
        key(0xFFE1, True)
        key(0xFFE1, False)
        time.sleep(0.1)
        for char in text:
            key(ord(char), True)
            key(ord(char), False)
        print("typed", flush=True)
        time.sleep(0.3)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except GLib.Error as error:
        print(f"portal_keyboard.py: {error.message}", file=sys.stderr)
        sys.exit(1)
