// Readies the headless GNOME Shell of scripts/with-gnome for the tests. The
// shell starts in the Overview, which would take every key typed; the tests
// read the layout through the shell's Eval and Introspect, which answer only
// in unsafe mode. Once the start is over and the Overview hidden, the
// extension owns com.tryvelto.VeltoTestDesktop on the session bus: the
// script waits for that name before it runs its command.
/* exported init */
const { Gio } = imports.gi;
const Main = imports.ui.main;

class TestDesktop {
    enable() {
        global.context.unsafe_mode = true;
        if (Main.layoutManager._startingUp)
            this._startup = Main.layoutManager.connect('startup-complete', () => this._ready());
        else
            this._ready();
    }

    disable() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        this._startup = 0;
        if (this._hidden)
            Main.overview.disconnect(this._hidden);
        this._hidden = 0;
        if (this._name)
            Gio.bus_unown_name(this._name);
        this._name = 0;
    }

    _ready() {
        if (!Main.overview.visible) {
            this._announce();
            return;
        }
        this._hidden = Main.overview.connect('hidden', () => this._announce());
        Main.overview.hide();
    }

    _announce() {
        if (this._name)
            return;
        this._name = Gio.bus_own_name(Gio.BusType.SESSION, 'com.tryvelto.VeltoTestDesktop',
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }
}

function init() {
    return new TestDesktop();
}
