#!/usr/bin/env bash
# The real orvanta-tracker under GNOME Shell, headless with a virtual monitor
# (Wayland only: no Xwayland).
#  1. First start: the shell runs without Orvanta's extension. The tracker
#     copies the extension into the user's folder, adds it to the shell's
#     enabled-extensions setting, records nothing and logs once that it
#     works from the next login.
#  2. The next login (the shell started again with the same home folder):
#     the extension answers. Native Wayland windows (foot; a GTK 3 window
#     with the Wayland back end and a Persian title) come to the front in
#     turn; rows must name their real programs and titles. A title change
#     is signalled.
#  3. No input for longer than the idle threshold (5 s here): the segment
#     ends within a few seconds of the last key (keys come through Mutter's
#     remote desktop interface) and a key opens a new one.
# gnome-shell and every client run as the user "nobody" when run as root,
# each shell in a session bus of its own (dbus-run-session) beside a private
# bus standing in for the system bus, which the shell needs.
# Usage: tests/gnome_e2e.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: gnome_e2e.sh BUILD_DIR}" && pwd)
for tool in gnome-shell dbus-run-session dbus-daemon gdbus gsettings foot python3; do
  command -v "$tool" >/dev/null || { echo "gnome_e2e: SKIPPED: $tool is not installed (scripts/install-deps.sh test)"; exit 77; }
done

. "$here/../support/e2e_common.sh" gnome-e2e
user_session gnome_e2e
uuid=orvanta-focus@orvanta.org

system_bus="unix:path=$run/system-bus"
session=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$run"
         XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1 DBUS_SYSTEM_BUS_ADDRESS="$system_bus")
as_user_now() { "${as_user[@]}" "${session[@]}" "$@"; }
# The shell first: dbus-run-session then ends its bus itself (ended first,
# it would leave the bus running).
stop_all() {
  if [ -s "$run/gnome-shell.pid" ]; then
    local shell
    shell=$(cat "$run/gnome-shell.pid")
    kill "$shell" 2>/dev/null || true
    # A shell whose main loop hangs never handles SIGTERM.
    wait_until 10 process_gone "$shell" || kill -KILL "$shell" 2>/dev/null || true
    [ -s "$run/session.pid" ] && wait_until 5 process_gone "$(cat "$run/session.pid")" || true
  fi
  stop_started
}
trap 'stop_all; e2e_cleanup' EXIT

# Presses and releases a key (Shift unless a keysym is given) through
# Mutter's remote desktop interface: input the idle monitor counts.
cat >"$scratch/key.py" <<'EOF'
import sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
def call(path, interface, method, args=None, reply=None):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)
path = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
            None, "(o)").unpack()[0]
session = "org.gnome.Mutter.RemoteDesktop.Session"
call(path, session, "Start")
keysym = int(sys.argv[1], 0) if len(sys.argv) > 1 else 0xffe1
for pressed in (True, False):
    call(path, session, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))
call(path, session, "Stop")
EOF
# A GTK window: SIGUSR1 shows it and brings it to the front, SIGUSR2 hides
# it, SIGHUP sets the title given second.
cat >"$scratch/notes.py" <<'EOF'
import signal, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname(sys.argv[3])
window = Gtk.Window(title=sys.argv[1])
window.connect("destroy", Gtk.main_quit)
def on(signum, action):
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, lambda: action() or True)
on(signal.SIGUSR1, lambda: (window.show_all(), window.present()))
on(signal.SIGUSR2, window.hide)
on(signal.SIGHUP, lambda: window.set_title(sys.argv[2]))
window.show_all()
Gtk.main()
EOF
chmod 644 "$scratch/key.py" "$scratch/notes.py"
chown -R "$user" "$run" "$home" "$data"

# --- The shell ------------------------------------------------------------------------
# Each login: a session bus of its own, the shell in it, the overview closed
# (the shell starts in it, and no window has the focus there).
bus_address=
display=
logins=0
# Starts the shell and waits until it answers with its overview closed;
# false when it does not within two minutes (a headless shell drawing its
# first frames in software on a busy machine has taken over 40 s). The waits
# are bounded by the clock, not by a count of tries: while the shell does not
# answer, every call to it takes its whole five-second timeout.
shell_up() {
  logins=$((logins + 1))
  display=wayland-gnome-$logins
  rm -f "$run/bus-address" "$run/gnome-shell.pid"
  start session dbus-run-session -- sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$XDG_RUNTIME_DIR/bus-address"
    echo $$ >"$XDG_RUNTIME_DIR/gnome-shell.pid"
    exec gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display "$0"' "$display"
  wait_until 20 shell_started || return 1
  bus_address=$(cat "$run/bus-address")
  wait_until 100 overview_closed
}
# The session has written its bus address and the shell has made its socket.
shell_started() { [ -s "$run/bus-address" ] && [ -S "$run/$display" ]; }
# The shell answers on its bus: the overview is asked to close and says so.
overview_closed() {
  shell_call /org/gnome/Shell org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<false>' &&
    [ "$(shell_call /org/gnome/Shell org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive)" = "(<false>,)" ]
}
# A headless gnome-shell 43 has been seen to hang for good while starting on
# a loaded machine (its main loop never answered, before any client of ours
# had connected): such a shell is ended and started once more, and the log
# keeps what it printed.
login() {
  [ -e "$run/system-bus.pid" ] || start system-bus dbus-daemon --config-file=/usr/share/dbus-1/session.conf \
    --address="$system_bus" --nofork --nopidfile
  shell_up && return 0
  echo "gnome_e2e: gnome-shell did not answer after its start; starting it once more" >&2
  cp "$scratch/session.log" "$scratch/session-unanswered.log"
  pkill -KILL -f -- "--wayland-display $display" 2>/dev/null || true
  wait "${job[session]}" 2>/dev/null || true
  shell_up || fail "gnome-shell does not start or does not answer (its overview does not close)"
}
# Ends the shell itself (its session bus goes with it).
logout() {
  local pid
  pid=$(cat "$run/gnome-shell.pid")
  kill -TERM "$pid"
  wait_until 20 process_gone "$pid" || fail "gnome-shell did not end on SIGTERM"
  wait "${job[session]}" 2>/dev/null || true
}
in_session() { as_user_now env DBUS_SESSION_BUS_ADDRESS="$bus_address" WAYLAND_DISPLAY="$display" "$@"; }
shell_call() {  # PATH METHOD ARGS...
  in_session gdbus call --session --timeout 5 --dest org.gnome.Shell --object-path "$1" --method "${@:2}"
}
focused_title() {
  shell_call /org/orvanta/Focus org.orvanta.Focus.Get 2>/dev/null | python3 -c '
import ast, sys
text = sys.stdin.read().strip().replace("uint32 ", "")
print(ast.literal_eval(text)[0] if text else "")'
}
overview_is() {
  [ "$(shell_call /org/gnome/Shell org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive)" = "$1" ]
}
# Waits until the window of that title has the focus, as the shell says.
focused_is() { [ "$(focused_title)" = "$1" ]; }
wait_focus() {
  wait_until 20 focused_is "$1" && return 0
  fail "the window \"$1\" does not come to the front (in front: \"$(focused_title)\")"
}
key() { in_session python3 "$scratch/key.py" "$@" || fail "cannot press a key through the remote desktop"; }
# Brings the top window to the front as a user would: the overview, then
# Escape (a window the shell maps gets no focus without input here).
overview_escape() {
  shell_call /org/gnome/Shell org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive '<true>' \
    >/dev/null || fail "cannot open the overview"
  wait_until 5 overview_is '(<true>,)' || true
  key 0xff1b
}
# A window the shell is still mapping misses the first try: tried again.
front_now() { overview_escape; wait_until 3 focused_is "$1"; }
front() {
  wait_until 30 front_now "$1" && return 0
  fail "the window \"$1\" does not come to the front (in front: \"$(focused_title)\")"
}

tracker_copy() {  # FOLDER
  mkdir -p "$1"
  cp "$build/orvanta-tracker" "$1/"
  cp -r "$build/resources" "$1/"
  touch "$1/portable"
  chown -R "$user" "$1"
}
rows_of() {  # DB: (program, title) pairs and their times, one Python list
  python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute(
    "SELECT process_name, window_title, started_at, duration_seconds FROM activities ORDER BY id").fetchall())' "$1"
}

# --- 1. First start: the extension is installed, nothing is recorded yet --------------
# Each part says when it begins: a run that hits CTest's time limit shows where.
echo "gnome_e2e: 1. first login, the extension is installed"
login
shell_call /org/orvanta/Focus org.orvanta.Focus.Get >/dev/null 2>&1 && fail "the extension answers before it was installed"
first="$scratch/first"
tracker_copy "$first"
FOOT_TITLE="ترمینال اول"
start foot env WAYLAND_DISPLAY="$display" foot --title "$FOOT_TITLE" sleep 600
overview_escape
# Found by the shell's name on the bus: XDG_CURRENT_DESKTOP is not set.
start first env DBUS_SESSION_BUS_ADDRESS="$bus_address" WAYLAND_DISPLAY="$display" "$first/orvanta-tracker" \
  "${FAST_TRACKER[@]}"
installed="$home/.local/share/gnome-shell/extensions/$uuid"
wait_until 20 test -f "$installed/metadata.json" || fail "the tracker did not install its extension"
wait_until 20 grep -q "Orvanta focus" "$first/orvanta.log" || fail "the first start did not say the extension waits"
# Three samples more, which must neither record nor log again.
samples_pass "$first" 3
stop_tracker first
for f in metadata.json extension.js; do
  cmp -s "$build/resources/gnome-shell/$uuid/$f" "$installed/$f" || fail "the extension's $f was not installed"
done
enabled=$(in_session gsettings get org.gnome.shell enabled-extensions)
[[ "$enabled" == *"'$uuid'"* ]] || fail "the extension was not enabled: $enabled"
[ "$(rows_of "$first/orvanta.db")" = "[]" ] || fail "rows before the extension runs: $(rows_of "$first/orvanta.db")"
[ "$(grep -c "Orvanta focus" "$first/orvanta.log")" = 1 ] ||
  { cat "$first/orvanta.log" >&2; fail "expected one line about the extension in the log"; }
! grep -q ERROR "$first/orvanta.log" || { cat "$first/orvanta.log" >&2; fail "the first start logged errors"; }
stop foot
logout

# --- 2. The next login: windows in turn -------------------------------------------------
echo "gnome_e2e: 2. next login, windows in turn"
login
shell_call /org/orvanta/Focus org.orvanta.Focus.Get >/dev/null || fail "the extension does not answer after a new login"
NOTES_TITLE="یادداشت‌های فارسی - ویرایش"
RENAMED_TITLE="یادداشت‌های فارسی - ذخیره شد"
start monitor env DBUS_SESSION_BUS_ADDRESS="$bus_address" gdbus monitor --session --dest org.gnome.Shell \
  --object-path /org/orvanta/Focus
start foot env WAYLAND_DISPLAY="$display" foot --title "$FOOT_TITLE" sleep 600
front "$FOOT_TITLE"
tracker_copy "$data"
key
now() { date +%s.%N; }
start tracker env DBUS_SESSION_BUS_ADDRESS="$bus_address" WAYLAND_DISPLAY="$display" XDG_CURRENT_DESKTOP=GNOME \
  "$data/orvanta-tracker" "${FAST_TRACKER[@]}" --idle-threshold 5
# Each window stays in front until the tracker has held its segment (held).
# The tracker may start later than the idle threshold after the last key
# (slow beside other work); keys go on until it holds the first window, so
# that segment never ends at an input older than itself.
held "$FOOT_TITLE"
start notes env WAYLAND_DISPLAY="$display" GDK_BACKEND=wayland python3 "$scratch/notes.py" "$NOTES_TITLE" \
  "$RENAMED_TITLE" org.orvanta.ProbeNotes
notes_pid=$(cat "$run/notes.pid")
front "$NOTES_TITLE"
key
held "$NOTES_TITLE"
kill -HUP "$notes_pid"
wait_focus "$RENAMED_TITLE"
kill -USR2 "$notes_pid"
wait_focus "$FOOT_TITLE"
key
held "$FOOT_TITLE"
kill -USR1 "$notes_pid"
front "$RENAMED_TITLE"
key
held "$RENAMED_TITLE"
kill -USR2 "$notes_pid"
wait_focus "$FOOT_TITLE"

# --- 3. Idle ------------------------------------------------------------------------
echo "gnome_e2e: 3. idle"
key
held "$FOOT_TITLE"
key
last_input=$(now)
# Silence past the threshold closes the segment; it goes on a while longer,
# and that must not be recorded either.
wait_until 60 rows_at_least "$data/orvanta.db" 5 ||
  fail "the silence did not end the segment (5 rows expected):"$'\n'"$(recorded_rows "$data/orvanta.db")"
# Mutter's own idle time rises past 4 s with no input. (On a busy machine
# the last key's events can reach Mutter seconds late, so it is read until
# it does, within a bound.)
idle=
idle_risen() {
  idle=$(in_session gdbus call --session --timeout 5 --dest org.gnome.Mutter.IdleMonitor \
    --object-path /org/gnome/Mutter/IdleMonitor/Core --method org.gnome.Mutter.IdleMonitor.GetIdletime) || return 1
  local ms
  ms=$(echo "$idle" | sed -n 's/.*uint64 \([0-9]*\).*/\1/p')
  [ "${ms:-0}" -ge 4000 ]
}
wait_until 20 idle_risen || fail "Mutter's idle time does not rise without input: ${idle:-no answer}"
away_past "$last_input"
key
back=$(now)
held "$FOOT_TITLE"
stop_tracker tracker
python=$(basename "$(readlink "/proc/$notes_pid/exe")")

# gdbus writes U+200C as \u200c: the part of the title without it.
grep -q "ذخیره شد" "$scratch/monitor.log" || fail "no Changed signal for the new title"
python3 - "$data/orvanta.db" "$last_input" "$back" "$FOOT_TITLE" "$NOTES_TITLE" "$RENAMED_TITLE" "$python" <<'PY' || {
import datetime, sqlite3, sys
db, last_input, back = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
foot, notes, renamed, python = sys.argv[4:8]
rows = sqlite3.connect(db).execute(
    "SELECT process_name, window_title, started_at, duration_seconds FROM activities ORDER BY id").fetchall()
print("rows:", rows)
# The GTK window is named by its real process (python3.x), not its app id.
expected = [("foot", foot), (python, notes), ("foot", foot), (python, renamed), ("foot", foot), ("foot", foot)]
assert [(r[0], r[1]) for r in rows] == expected, expected
assert all(r[3] >= 2 for r in rows[:-2]), "a window held for 2 s got a short row"
def ts(text):
    return datetime.datetime.fromisoformat(text).timestamp()
away_end = ts(rows[-2][2]) + rows[-2][3]
print("the segment ends %.1f s after the last input" % (away_end - last_input))
assert abs(away_end - last_input) <= 3, (away_end, last_input)
start = ts(rows[-1][2])
print("the next segment starts %.1f s after input returned" % (start - back))
assert -3 <= start - back <= 6, (start, back)
PY
  cat "$scratch/tracker.log" >&2
  [ ! -f "$data/orvanta.log" ] || cat "$data/orvanta.log" >&2
  fail "the rows of the GNOME Shell run are wrong"
}
if [ -f "$data/orvanta.log" ] && grep -q ERROR "$data/orvanta.log"; then
  cat "$data/orvanta.log" >&2
  fail "the tracker logged errors"
fi
# The sample's cost in this session, for the record.
cp "$build/orvanta-sampler-bench" "$data/" 2>/dev/null && chown "$user" "$data/orvanta-sampler-bench" &&
  in_session timeout 60 env XDG_CURRENT_DESKTOP=GNOME "$data/orvanta-sampler-bench" 2000 || true
echo "gnome_e2e: OK"
