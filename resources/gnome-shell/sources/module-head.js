// Orvanta focus (GNOME Shell 45 and later, an ES module): exports the
// focused window's title, process id, WM class and application id on the
// shell's session-bus connection, at /org/orvanta/Focus, and signals each
// change. Installed as extension.js in place of the older script. The build
// puts this head and the shared focus-service.js together.

import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import { Extension } from 'resource:///org/gnome/shell/extensions/extension.js';

