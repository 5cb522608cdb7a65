const OBJECT_PATH = '/org/orvanta/Focus';
const INTERFACE = `
<node>
  <interface name="org.orvanta.Focus">
    <method name="Get">
      <arg type="s" direction="out" name="title"/>
      <arg type="u" direction="out" name="pid"/>
      <arg type="s" direction="out" name="wm_class"/>
      <arg type="s" direction="out" name="app_id"/>
    </method>
    <signal name="Changed">
      <arg type="s" name="title"/>
      <arg type="u" name="pid"/>
      <arg type="s" name="wm_class"/>
      <arg type="s" name="app_id"/>
    </signal>
  </interface>
</node>`;

// (title, pid, wm_class, app_id) of a window; empty values and pid 0 for
// none or for what the window does not say.
function describe(window) {
  if (!window) return ['', 0, '', ''];
  const pid = window.get_pid();
  return [
    window.get_title() || '',
    pid > 0 ? pid : 0,
    window.get_wm_class() || '',
    window.get_gtk_application_id() || window.get_sandboxed_app_id() || '',
  ];
}

class FocusService {
  constructor() {
    this._exported = null;
    this._focusHandler = 0;
    this._window = null;
    this._titleHandler = 0;
  }

  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._exported.export(Gio.DBus.session, OBJECT_PATH);
    this._focusHandler = global.display.connect('notify::focus-window', () => this._follow());
    this._follow();
  }

  disable() {
    if (this._focusHandler) global.display.disconnect(this._focusHandler);
    this._focusHandler = 0;
    // No window from now on (the screen locks, or the user turned the
    // extension off): a reader keeps no stale window in front.
    this._watchTitle(null);
    this._announce();
    if (this._exported) this._exported.unexport();
    this._exported = null;
  }

  // The D-Bus method.
  Get() {
    return describe(this._window);
  }

  _follow() {
    this._watchTitle(global.display.focus_window);
    this._announce();
  }

  // Follows the title of `window` only (the previous window's handler goes).
  _watchTitle(window) {
    if (this._window && this._titleHandler) this._window.disconnect(this._titleHandler);
    this._window = window;
    this._titleHandler = window ? window.connect('notify::title', () => this._announce()) : 0;
  }

  _announce() {
    if (!this._exported) return;
    this._exported.emit_signal('Changed', new GLib.Variant('(suss)', describe(this._window)));
  }
}
