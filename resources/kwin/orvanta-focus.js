// Reports KWin's active window to the Orvanta tracker that loaded this
// script: Activated(title, pid, resource class, desktop file name) on the
// tracker's own bus connection, at every activation and title change of the
// active window, and once at load. Empty values and pid "0" mean no active
// window. The tracker fills in its bus name below before loading the script.
// KWin 6 names windows "window", KWin 5 "client".
"use strict";

const destination = "@ORVANTA_BUS_NAME@";
const path = "/org/orvanta/Focus";
const sink = "org.orvanta.FocusSink";

function text(value) {
    return value === undefined || value === null ? "" : String(value);
}

function report(window) {
    if (!window) {
        callDBus(destination, path, sink, "Activated", "", "0", "", "");
        return;
    }
    const pid = Number(window.pid) > 0 ? String(Math.floor(Number(window.pid))) : "0";
    callDBus(destination, path, sink, "Activated", text(window.caption), pid,
             text(window.resourceClass), text(window.desktopFileName));
}

let current = null;

function onCaptionChanged() {
    report(current);
}

function follow(window) {
    if (current) {
        try {
            current.captionChanged.disconnect(onCaptionChanged);
        } catch (e) {
            // The window is already gone.
        }
    }
    current = window || null;
    if (current) current.captionChanged.connect(onCaptionChanged);
    report(current);
}

if (workspace.windowActivated !== undefined) {
    workspace.windowActivated.connect(follow);
    follow(workspace.activeWindow);
} else {
    workspace.clientActivated.connect(follow);
    follow(workspace.activeClient);
}
