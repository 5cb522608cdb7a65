#!/usr/bin/env bash
# The real orvanta-tracker on KDE Plasma's compositor: kwin_wayland with its
# virtual back end (and Xwayland when installed) on a private session bus.
# The tracker loads its script into KWin over D-Bus; native Wayland windows
# (weston-terminal; a GTK 3 window with the Wayland back end and a Persian
# title that changes) and an X11 window through Xwayland are brought to the front in
# turn by a KWin script of the test's own. Rows must name the right programs
# (each window's real process) and titles. Only KWin may report the active
# window: another client's call is refused. Then no input for longer than the
# idle threshold (5 s here): the segment ends within a few seconds of the
# last input (input comes from KWin's org.freedesktop.ScreenSaver
# SimulateUserActivity, which resets its idle timers) and input opens a new
# one. When the tracker ends, its script is unloaded and its file removed.
# Last, a tracker whose script cannot be loaded records nothing and says so
# once.
# As root, KWin and every client run as the user "nobody" with folders of
# their own.
# Usage: tests/kwin_e2e.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: kwin_e2e.sh BUILD_DIR}" && pwd)
for tool in kwin_wayland dbus-daemon gdbus weston-terminal python3; do
  command -v "$tool" >/dev/null || { echo "kwin_e2e: SKIPPED: $tool is not installed (scripts/install-deps.sh test)"; exit 77; }
done

. "$here/../support/e2e_common.sh" kwin-e2e
user_session kwin_e2e
mkdir -p "$home/.config"
# No automatic screen lock while the test leaves the input idle.
printf '[Daemon]\nAutolock=false\nLockOnResume=false\n' >"$home/.config/kscreenlockerrc"

socket=wayland-kwin-e2e
session=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$run"
         XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE NO_AT_BRIDGE=1
         DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus")
as_user_now() { "${as_user[@]}" "${session[@]}" "$@"; }
trap 'stop_started; e2e_cleanup' EXIT
bus() { as_user_now gdbus call --session "$@"; }

# --- The session bus and the compositor ------------------------------------------
chown -R "$user" "$run" "$home" "$data"
start bus dbus-daemon --session --nofork --address="unix:path=$run/bus"
wait_until 30 test -S "$run/bus" || fail "dbus-daemon did not start"
# Debian gives kwin_wayland a file capability (cap_sys_resource); where the
# container's bounding set lacks it, the kernel refuses to run the file at
# all. A copy has no file capability and runs the same.
cp /usr/bin/kwin_wayland "$scratch/kwin_wayland"
kwin_args=(--virtual --socket "$socket" --width 1280 --height 800)
command -v Xwayland >/dev/null && kwin_args+=(--xwayland)
# KWin starts the command given once it is ready: it hands over the X
# display. The test's scripts print through the kwin_scripting category.
start kwin env QT_LOGGING_RULES="kwin_scripting.debug=true" "$scratch/kwin_wayland" "${kwin_args[@]}" \
  "sh -c 'echo \"\$DISPLAY\" >$run/kwin-display'"
kwin_ready() {
  [ -S "$run/$socket" ] && [ -f "$run/kwin-display" ] &&
    bus --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetNameOwner org.kde.KWin
}
wait_until 90 kwin_ready || fail "kwin_wayland did not start within 90 s"
x_display=$(cat "$run/kwin-display")
wl() { as_user_now env WAYLAND_DISPLAY="$socket" DISPLAY="$x_display" "$@"; }

# Runs a KWin script of the test's own once and unloads it once its last
# line has printed.
kwin_script_runs=0
kwin_script() {  # TEXT
  kwin_script_runs=$((kwin_script_runs + 1))
  local name="orvanta-e2e-$kwin_script_runs" file="$run/orvanta-e2e-$kwin_script_runs.js" id
  printf '%s\nprint(%s);\n' "$1" "'orvanta-e2e-ran $kwin_script_runs'" >"$file"
  chown "$user" "$file"
  id=$(bus --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.loadScript "$file" "$name" |
       sed -n 's/^(\(-\?[0-9]*\),)$/\1/p')
  [ -n "$id" ] && [ "$id" -ge 0 ] || fail "KWin did not load the test's script"
  # The script's object: /Scripting/Script<id> in KWin 6, /<id> in KWin 5.
  bus --dest org.kde.KWin --object-path "/Scripting/Script$id" --method org.kde.kwin.Script.run >/dev/null 2>&1 ||
    bus --dest org.kde.KWin --object-path "/$id" --method org.kde.kwin.Script.run >/dev/null ||
    fail "KWin did not run the test's script"
  wait_until 30 grep -qxF "js: orvanta-e2e-ran $kwin_script_runs" "$scratch/kwin.log" ||
    fail "KWin's run of the test's script did not end within 30 s"
  bus --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.unloadScript "$name" >/dev/null
}
# The window of that caption, activated; fails when it does not appear.
focus() {
  # Input first, so the window in front until now stays held while this one
  # comes forward: in the sanitizer build beside other work, KWin can take
  # longer than the 5 s idle threshold to bring it, and the segment of the
  # window before would then end at the last input, before it opened.
  input
  local caption_json
  caption_json=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$1")
  local token end=$((SECONDS + 30))
  # Not wait_until: a script KWin refuses fails the test with its message.
  while [ $SECONDS -lt $end ]; do
    token=$((kwin_script_runs + 1))
    kwin_script "
const wanted = $caption_json;
const kwin6 = workspace.windowList !== undefined;
for (const w of (kwin6 ? workspace.windowList() : workspace.clientList())) {
    if (w.caption === wanted) {
        if (kwin6) workspace.activeWindow = w; else workspace.activeClient = w;
    }
}
const now = kwin6 ? workspace.activeWindow : workspace.activeClient;
print('orvanta-e2e $token active: ' + (now ? now.caption : ''));"
    grep -qxF "js: orvanta-e2e $token active: $1" "$scratch/kwin.log" && return 0
    sleep 0.2
  done
  fail "cannot activate the window \"$1\""
}
# Input as far as KWin's idle timers are concerned.
input() {
  bus --dest org.freedesktop.ScreenSaver --object-path /ScreenSaver \
    --method org.freedesktop.ScreenSaver.SimulateUserActivity >/dev/null || fail "SimulateUserActivity failed"
}

# --- Native and X11 windows ----------------------------------------------------------
TERM_TITLE="ترمینال اول"
NOTES_TITLE="یادداشت‌های فارسی - ویرایش"
NOTES_RENAMED="یادداشت‌های فارسی - ذخیره شد"
# KWin drops format characters (U+200C) from X11 windows' titles.
X_TITLE="پنجره ایکس"
cat >"$scratch/notes.py" <<'PY'
import signal, sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname(sys.argv[2])  # the app id on Wayland, the class on X11
window = Gtk.Window(title=sys.argv[1])
window.connect("destroy", Gtk.main_quit)
# SIGUSR1 changes the title.
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1,
                     lambda: window.set_title(sys.argv[3]) or True)
window.show_all()
Gtk.main()
PY
chmod 644 "$scratch/notes.py"
# The terminal's shell sets its title. (foot 1.13 ends with SIGFPE on
# KWin's virtual output, whose physical size is unknown.)
cat >"$scratch/term.sh" <<'SH'
#!/bin/sh
printf '\033]2;%s\007' "$TERM_TITLE"
exec sleep 600
SH
chmod 755 "$scratch/term.sh"
start term env WAYLAND_DISPLAY="$socket" TERM_TITLE="$TERM_TITLE" weston-terminal --shell="$scratch/term.sh"
start notes env WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland python3 "$scratch/notes.py" "$NOTES_TITLE" \
  org.orvanta.ProbeNotes "$NOTES_RENAMED"
if [ -n "$x_display" ]; then
  start xwindow env DISPLAY="$x_display" GDK_BACKEND=x11 python3 "$scratch/notes.py" "$X_TITLE" orvanta-probe "$X_TITLE"
fi
focus "$TERM_TITLE"
focus "$NOTES_TITLE"
[ -z "$x_display" ] || focus "$X_TITLE"

cp "$build/orvanta-tracker" "$data/"
cp -r "$build/resources" "$data/"
touch "$data/portable"
# A title rule for the changed title: the change starts a segment of its own.
printf '[{"pattern": "%s", "regex": false, "program": "", "category": "اداری"}]\n' "${NOTES_RENAMED##* - }" \
  >"$data/title-rules.json"
chown -R "$user" "$data"

now() { date +%s.%N; }
focus "$TERM_TITLE"
input
start tracker env WAYLAND_DISPLAY="$socket" DISPLAY="$x_display" "$data/orvanta-tracker" "${FAST_TRACKER[@]}" \
  --idle-threshold 5
# Each window stays in front until the tracker has held its segment (held).
# The tracker's script: its file in the runtime folder names the plugin and
# the tracker's bus name (orvanta-focus-PID-1_NN.js for :1.NN).
tracker_script() {
  script_file=$(ls "$run"/orvanta-focus-"$(cat "$run/tracker.pid")"-*.js 2>/dev/null | head -1)
  [ -n "$script_file" ]
}
script_file=
wait_until 30 tracker_script || fail "the tracker wrote no script for KWin"
plugin=$(basename "$script_file" .js)
tracker_bus=":$(echo "${plugin##*-}" | tr _ .)"
[ "$(bus --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.isScriptLoaded "$plugin")" = "(true,)" ] ||
  fail "KWin has not loaded the tracker's script"
# Another client of the bus cannot speak for KWin.
if refused=$(bus --dest "$tracker_bus" --object-path /org/orvanta/Focus --method org.orvanta.FocusSink.Activated \
               "forged" "1" "forged" "forged" 2>&1); then
  fail "the tracker took an active window from a client other than KWin"
fi
[[ "$refused" == *AccessDenied* ]] || fail "the forged call failed otherwise: $refused"
held "$TERM_TITLE"
focus "$NOTES_TITLE"
input
held "$NOTES_TITLE"
kill -USR1 "$(cat "$run/notes.pid")"
input
held "$NOTES_RENAMED"
rows=4
# The X11 window's program is the notes window's too: another program in
# between keeps it from joining their segment.
if [ -n "$x_display" ]; then
  focus "$TERM_TITLE"
  input
  held "$TERM_TITLE"
  focus "$X_TITLE"
  input
  held "$X_TITLE"
  rows=6
fi
focus "$TERM_TITLE"
input
held "$TERM_TITLE"
input
last_input=$(now)
# Silence past the threshold closes the segment; it goes on a while longer,
# and that must not be recorded either.
wait_until 60 rows_at_least "$data/orvanta.db" "$rows" ||
  fail "the silence did not end the segment ($rows rows expected):"$'\n'"$(recorded_rows "$data/orvanta.db")"
away_past "$last_input"
input
back=$(now)
held "$TERM_TITLE"
stop_tracker tracker
end=$(now)

[ "$(bus --dest org.kde.KWin --object-path /Scripting --method org.kde.kwin.Scripting.isScriptLoaded "$plugin")" = "(false,)" ] ||
  fail "the tracker's script is still loaded after the tracker ended"
[ ! -e "$script_file" ] || fail "the tracker left its script file behind"

python=$(basename "$(readlink "/proc/$(cat "$run/notes.pid")/exe")")
python3 - "$data/orvanta.db" "$last_input" "$back" "$end" "$TERM_TITLE" "$NOTES_TITLE" "$NOTES_RENAMED" \
  "$X_TITLE" "$x_display" "$python" <<'PY' || {
import datetime, sqlite3, sys
db, last_input, back, end = sys.argv[1], *map(float, sys.argv[2:5])
term, notes, renamed, xtitle, x_display, python = sys.argv[5:11]
rows = sqlite3.connect(db).execute(
    "SELECT process_name, window_title, started_at, duration_seconds FROM activities ORDER BY id").fetchall()
print("rows:", rows)
# Each window named by its real process: KWin gives the pid of native
# Wayland windows and of X11 windows through Xwayland alike.
expected = [("weston-terminal", term), (python, notes), (python, renamed)]
if x_display:
    expected += [("weston-terminal", term), (python, xtitle)]
expected += [("weston-terminal", term), ("weston-terminal", term)]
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
  fail "the rows of the KWin run are wrong"
}
if [ -f "$data/orvanta.log" ] && grep -q ERROR "$data/orvanta.log"; then
  cat "$data/orvanta.log" >&2
  fail "the tracker logged errors"
fi

# The cost of one sample here (informative: the machine is shared).
if [ -x "$build/orvanta-sampler-bench" ]; then
  cp "$build/orvanta-sampler-bench" "$data/"
  chown "$user" "$data/orvanta-sampler-bench"
  wl "$data/orvanta-sampler-bench" 2000 || fail "orvanta-sampler-bench failed under KWin"
fi

# --- A script that cannot be loaded ---------------------------------------------------
# A script without the place for the tracker's bus name is not loaded: the
# tracker records nothing and says once that it cannot see the window.
refused="$scratch/refused"
mkdir -p "$refused"
cp "$build/orvanta-tracker" "$refused/"
cp -r "$build/resources" "$refused/"
printf '// not a script for the tracker\n' >"$refused/resources/kwin/orvanta-focus.js"
touch "$refused/portable"
chown -R "$user" "$refused"
start refused env WAYLAND_DISPLAY="$socket" "$refused/orvanta-tracker" "${FAST_TRACKER[@]}"
wait_until 60 grep -q Wayland "$refused/orvanta.log" || fail "nothing logged about the hidden window"
# Three samples more, which must neither record nor log again.
samples_pass "$refused" 3
stop_tracker refused
count=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM activities").fetchone()[0])' "$refused/orvanta.db")
[ "$count" = 0 ] || fail "a tracker without KWin's reports recorded $count rows"
[ "$(grep -c "Wayland" "$refused/orvanta.log")" = 1 ] || { cat "$refused/orvanta.log" >&2; fail "expected one line about the hidden window"; }

echo "kwin_e2e: all checks passed"
