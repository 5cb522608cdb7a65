// Orvanta focus (GNOME Shell 40 to 44): exports the focused window's title,
// process id, WM class and application id on the shell's session-bus
// connection, at /org/orvanta/Focus, and signals each change, so Orvanta
// reads the window in front without asking the compositor itself.
// The build puts this head and the shared focus-service.js together;
// extension-esm.js is the same service for GNOME Shell 45 and later.
'use strict';

const { Gio, GLib } = imports.gi;

