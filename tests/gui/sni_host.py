#!/usr/bin/python3
"""A minimal StatusNotifierItem host for the GUI tests.

  sni_host.py serve STATE_FILE     own org.kde.StatusNotifierWatcher; every item that
                                   registers is written to STATE_FILE (JSON lines)
  sni_host.py props STATE_FILE     print the last item's properties and menu labels (JSON)
  sni_host.py click STATE_FILE LABEL   click the menu item with that label
"""
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
PROPS = 'org.freedesktop.DBus.Properties'


class Watcher(dbus.service.Object):
    def __init__(self, bus, state_file):
        self.bus = bus
        self.state_file = state_file
        self.items = []
        self.name = dbus.service.BusName(WATCHER, bus)
        super().__init__(self.name, '/StatusNotifierWatcher')

    @dbus.service.method(WATCHER, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith('/'):
            name, path = sender, service
        else:
            name, path = service, '/StatusNotifierItem'
        self.items.append(name + path)
        with open(self.state_file, 'a') as f:
            f.write(json.dumps({'time': time.time(), 'name': str(name), 'path': str(path)}) + '\n')
        self.StatusNotifierItemRegistered(name + path)

    @dbus.service.method(WATCHER, in_signature='s', out_signature='')
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature='')
    def StatusNotifierHostRegistered(self):
        pass

    def _props(self):
        return {'IsStatusNotifierHostRegistered': dbus.Boolean(True),
                'ProtocolVersion': dbus.Int32(0),
                'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s')}

    @dbus.service.method(PROPS, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        return self._props()[prop]

    @dbus.service.method(PROPS, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return self._props()


def last_item(state_file):
    with open(state_file) as f:
        lines = [json.loads(l) for l in f if l.strip()]
    if not lines:
        raise SystemExit('no item registered')
    return lines[-1]


def menu_entries(bus, item):
    obj = bus.get_object(item['name'], item['path'])
    menu_path = obj.Get(ITEM, 'Menu', dbus_interface=PROPS)
    menu = dbus.Interface(bus.get_object(item['name'], menu_path), MENU)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
    entries = []

    def walk(node):
        ident, props, children = node
        if 'label' in props or props.get('type') == 'separator':
            entries.append({'id': int(ident), 'label': str(props.get('label', '')).replace('_', ''),
                            'type': str(props.get('type', 'standard')),
                            'toggle': int(props.get('toggle-state', -1)) if 'toggle-type' in props else None})
        for child in children:
            walk(child)
    walk(layout)
    return obj, menu, entries


def main():
    mode, state_file = sys.argv[1], sys.argv[2]
    if mode == 'serve':
        DBusGMainLoop(set_as_default=True)
        bus = dbus.SessionBus()
        Watcher(bus, state_file)
        open(state_file, 'a').close()
        GLib.MainLoop().run()
    bus = dbus.SessionBus()
    item = last_item(state_file)
    obj, menu, entries = menu_entries(bus, item)
    if mode == 'props':
        props = obj.GetAll(ITEM, dbus_interface=PROPS)
        out = {k: str(props[k]) for k in ('IconName', 'IconThemePath', 'Title', 'Status', 'Id') if k in props}
        out['menu'] = entries
        print(json.dumps(out))
    elif mode == 'click':
        label = sys.argv[3]
        target = [e for e in entries if e['label'] == label]
        if not target:
            raise SystemExit('no menu item ' + label)
        menu.Event(target[0]['id'], 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
                   ignore_reply=True)  # "Quit" ends the program before it could answer


if __name__ == '__main__':
    main()
