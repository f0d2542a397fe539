// What GNOME Shell tells no other program on Wayland, answered to Velto over
// the session bus: which window has the focus, where its frame and its
// surface are on the screen (accessibility gives native applications' text
// positions inside the surface only), and its activation again after Velto's
// panel closes. Nothing else: no title, no other window, no input.
//
// Bus name com.tryvelto.velto.Windows, object /com/tryvelto/velto/Windows.
// Sandboxed applications do not reach it (their bus is filtered); any other
// program of the user's session can already watch and drive its X11 windows.
/* exported init */
const { GLib, Gio, Meta } = imports.gi;
const Main = imports.ui.main;

const BUS_NAME = 'com.tryvelto.velto.Windows';
const OBJECT_PATH = '/com/tryvelto/velto/Windows';
const INTERFACE = `
<node>
  <interface name="com.tryvelto.velto.Windows">
    <!-- The focused window: id (t), pid (i), wm_class (s), x11 (b),
         frame and buffer (iiii: x, y, width, height, in the layout's logical
         pixels); an empty dictionary while no application window has the focus. -->
    <method name="FocusedWindow">
      <arg type="a{sv}" name="window" direction="out"/>
    </method>
    <!-- Activates the window of that id; false when there is none. -->
    <method name="Activate">
      <arg type="t" name="id" direction="in"/>
      <arg type="b" name="activated" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;

function rectVariant(rect) {
    return new GLib.Variant('(iiii)', [rect.x, rect.y, rect.width, rect.height]);
}

class WindowsService {
    constructor() {
        this._impl = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    }

    get Version() {
        return 1;
    }

    FocusedWindow() {
        const window = global.display.focus_window;
        if (!window || window.get_window_type() === Meta.WindowType.DESKTOP)
            return {};
        return {
            id: new GLib.Variant('t', window.get_id()),
            pid: new GLib.Variant('i', window.get_pid()),
            wm_class: new GLib.Variant('s', window.get_wm_class() || ''),
            x11: new GLib.Variant('b', window.get_client_type() === Meta.WindowClientType.X11),
            frame: rectVariant(window.get_frame_rect()),
            buffer: rectVariant(window.get_buffer_rect()),
        };
    }

    Activate(id) {
        const window = global.get_window_actors()
            .map(actor => actor.get_meta_window())
            .find(w => w && w.get_id() === id);
        if (!window)
            return false;
        Main.activateWindow(window, global.get_current_time());
        return true;
    }

    export() {
        this._impl.export(Gio.DBus.session, OBJECT_PATH);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    unexport() {
        if (this._name)
            Gio.bus_unown_name(this._name);
        this._name = 0;
        this._impl.unexport();
    }
}

class Extension {
    enable() {
        this._service = new WindowsService();
        this._service.export();
    }

    disable() {
        this._service.unexport();
        this._service = null;
    }
}

function init() {
    return new Extension();
}
