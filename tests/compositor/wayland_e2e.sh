#!/usr/bin/env bash
# The real orvanta-tracker on a headless sway (a wlroots compositor): native
# Wayland windows (foot; a GTK 3 window with the Wayland back end, Persian
# title, reverse-DNS app id) and, when Xwayland is installed, a GTK window
# on X11 whose class differs from its program (python3), brought to the
# front in turn with swaymsg. Rows must name the right programs and titles. Then no input for
# longer than the idle threshold (5 s here): the segment ends within a few
# seconds of the last key press (keys come from a virtual keyboard, wtype)
# and a key opens a new one. A compositor that goes away under the tracker
# is logged once, not per sample. Last, Wayland sessions that show no window
# (weston, which lists none; no compositor at all) record nothing and say so
# once in the log.
# sway refuses to run as root: as root, sway and every client run as the user
# "nobody" with folders of their own.
# Usage: tests/wayland_e2e.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: wayland_e2e.sh BUILD_DIR}" && pwd)
fail() { echo "wayland_e2e: FAIL: $*" >&2; exit 1; }
for tool in sway swaymsg foot wtype python3; do
  command -v "$tool" >/dev/null || { echo "wayland_e2e: SKIPPED: $tool is not installed (scripts/install-deps.sh test)"; exit 77; }
done

. "$here/../support/e2e_common.sh" wayland-e2e
user_session wayland_e2e

# Commands run as the user with the session's environment only.
session=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 XDG_RUNTIME_DIR="$run"
         XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1)
as_user_now() { "${as_user[@]}" "${session[@]}" "$@"; }
# Newest first: the clients, then the compositor.
trap 'stop_started; e2e_cleanup' EXIT

xwayland=disable
command -v Xwayland >/dev/null && xwayland=enable
cat >"$scratch/sway.conf" <<EOF
output HEADLESS-1 resolution 1280x800
xwayland $xwayland
EOF

# --- The compositor -------------------------------------------------------------
chown -R "$user" "$run" "$home" "$data" "$scratch/sway.conf"
start sway env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$scratch/sway.conf"
sway_ready() {
  socket=$(cd "$run" && ls -d wayland-[0-9]* 2>/dev/null | grep -v lock | head -1) || true
  ipc=$(ls "$run"/sway-ipc.*.sock 2>/dev/null | head -1) || true
  [ -n "$socket" ] && [ -n "$ipc" ]
}
socket= ipc=
wait_until 60 sway_ready || { cat "$scratch/sway.log" >&2; fail "sway did not start"; }
wl() { as_user_now env WAYLAND_DISPLAY="$socket" SWAYSOCK="$ipc" DISPLAY="${x_display:-}" "$@"; }
wl swaymsg -t get_version >/dev/null || fail "swaymsg cannot reach sway"
# sway hands its X display (Xwayland, started on the first X client) to the
# programs it starts.
x_display=
if [ "$xwayland" = enable ]; then
  wl swaymsg exec "env >$run/sway-env" >/dev/null
  wait_until 30 test -s "$run/sway-env" || fail "sway did not run the command it was given"
  x_display=$(sed -n 's/^DISPLAY=//p' "$run/sway-env")
fi

# The window of that title, focused; fails when it does not appear.
focused_now() {
  wl swaymsg "[title=\"^$1\$\"] focus" >/dev/null 2>&1 &&
    wl swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("focused") and n.get("name") == sys.argv[1]:
        sys.exit(0)
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))
sys.exit(1)' "$1"
}
focus() { wait_until 30 focused_now "$1" || fail "cannot focus the window \"$1\""; }
key() { wl wtype -k Shift_L || fail "wtype cannot type"; }

# --- Native and X11 windows ----------------------------------------------------------
FOOT_TITLE="ترمینال اول"
NOTES_TITLE="یادداشت‌های فارسی - ویرایش"
X_TITLE="پنجره‌ی X"
cat >"$scratch/notes.py" <<'EOF'
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk
GLib.set_prgname(sys.argv[2])  # the app id on Wayland, the class on X11
window = Gtk.Window(title=sys.argv[1])
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
EOF
chmod 644 "$scratch/notes.py"
start foot env WAYLAND_DISPLAY="$socket" foot --title "$FOOT_TITLE" sleep 600
start notes env WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland python3 "$scratch/notes.py" "$NOTES_TITLE" \
  org.orvanta.ProbeNotes
if [ -n "$x_display" ]; then
  # Its class (what sway gives as its app id) is not its program's name.
  start xwindow env DISPLAY="$x_display" GDK_BACKEND=x11 python3 "$scratch/notes.py" "$X_TITLE" orvanta-probe
fi
focus "$FOOT_TITLE"
focus "$NOTES_TITLE"
[ -z "$x_display" ] || focus "$X_TITLE"

cp "$build/orvanta-tracker" "$data/"
cp -r "$build/resources" "$data/"
touch "$data/portable"
chown -R "$user" "$data"

now() { date +%s.%N; }
focus "$FOOT_TITLE"
key
start tracker env WAYLAND_DISPLAY="$socket" DISPLAY="$x_display" "$data/orvanta-tracker" "${FAST_TRACKER[@]}" \
  --idle-threshold 5
# Each window stays in front until the tracker has held its segment (held).
held "$FOOT_TITLE"
focus "$NOTES_TITLE"
key
held "$NOTES_TITLE"
rows=3
if [ -n "$x_display" ]; then
  focus "$X_TITLE"
  key
  held "$X_TITLE"
  rows=4
fi
focus "$FOOT_TITLE"
key
held "$FOOT_TITLE"
key
last_input=$(now)
# Silence past the threshold closes the segment; it goes on a while longer,
# and that must not be recorded either.
wait_until 60 rows_at_least "$data/orvanta.db" "$rows" || fail "the silence did not end the segment"
away_past "$last_input"
key
back=$(now)
held "$FOOT_TITLE"
stop_tracker tracker
end=$(now)

python=
[ -z "$x_display" ] || python=$(basename "$(readlink "/proc/$(cat "$run/xwindow.pid")/exe")")
python3 - "$data/orvanta.db" "$last_input" "$back" "$end" "$FOOT_TITLE" "$NOTES_TITLE" "$X_TITLE" "$x_display" \
  "$python" <<'PY' || {
import datetime, sqlite3, sys
db, last_input, back, end = sys.argv[1], *map(float, sys.argv[2:5])
foot, notes, xtitle, x_display, python = sys.argv[5:10]
rows = sqlite3.connect(db).execute(
    "SELECT process_name, window_title, started_at, duration_seconds FROM activities ORDER BY id").fetchall()
print("rows:", rows)
expected = [("foot", foot), ("probenotes", notes)]
if x_display:
    expected.append((python, xtitle))  # its real process, not its class
expected += [("foot", foot), ("foot", foot)]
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
  fail "the rows of the sway run are wrong"
}
if [ -f "$data/orvanta.log" ] && grep -q ERROR "$data/orvanta.log"; then
  cat "$data/orvanta.log" >&2
  fail "the tracker logged errors"
fi

# --- The compositor goes away under a running tracker -------------------------------
# The open segment is still written at the end; the lost connection is logged
# once for the window and once for the idle time, not once per sample.
lost="$scratch/lost"
mkdir -p "$lost"
cp "$build/orvanta-tracker" "$lost/"
cp -r "$build/resources" "$lost/"
touch "$lost/portable"
chown -R "$user" "$lost"
start lost env WAYLAND_DISPLAY="$socket" "$lost/orvanta-tracker" "${FAST_TRACKER[@]}"
wait_until 60 open_segment "$lost" "" 1 || fail "the tracker did not record before the compositor went away"
kill -TERM "$(cat "$run/sway.pid")"
logged_both() {
  grep -q "خطا در خواندن پنجره فعال" "$lost/orvanta.log" && grep -q "خطا در خواندن زمان بی‌کاری" "$lost/orvanta.log"
}
wait_until 60 logged_both || { cat "$lost/orvanta.log" >&2; fail "the lost compositor was not logged"; }
# Three more samples (the open segment's checkpoint grows with each), which
# must not log it again.
seen=$(open_field "$lost" duration_seconds)
wait_until 30 open_segment "$lost" "" $((seen + 3)) || fail "the tracker stopped sampling without its compositor"
kill -0 "$(cat "$run/lost.pid")" 2>/dev/null || fail "orvanta-tracker ended when the compositor went away"
stop_tracker lost
rows=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT process_name FROM activities").fetchall())' "$lost/orvanta.db")
[ "$rows" = "[('foot',)]" ] || fail "rows after the compositor went away: $rows"
for message in "خطا در خواندن پنجره فعال" "خطا در خواندن زمان بی‌کاری"; do
  [ "$(grep -c "$message" "$lost/orvanta.log")" = 1 ] || { cat "$lost/orvanta.log" >&2; fail "expected \"$message\" once in the log"; }
done

# --- Wayland sessions that show nothing -------------------------------------------
# A compositor that lists no windows (weston, headless) and a session whose
# compositor does not answer, with no X display: nothing is recorded, and
# the log says why once, not once per sample.
blind_run() {  # NAME WAYLAND_DISPLAY
  mkdir -p "$scratch/$1"
  cp "$build/orvanta-tracker" "$scratch/$1/"
  cp -r "$build/resources" "$scratch/$1/"
  touch "$scratch/$1/portable"
  chown -R "$user" "$scratch/$1"
  start "$1" env WAYLAND_DISPLAY="$2" "$scratch/$1/orvanta-tracker" "${FAST_TRACKER[@]}"
}
blind_check() {  # NAME
  stop_tracker "$1"
  local folder="$scratch/$1" count
  count=$(python3 -c 'import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM activities").fetchone()[0])' "$folder/orvanta.db")
  [ "$count" = 0 ] || fail "$1: a session that shows no window recorded $count rows"
  [ "$(grep -c "Wayland" "$folder/orvanta.log")" = 1 ] || { cat "$folder/orvanta.log" >&2; fail "$1: expected one line about the hidden window"; }
  ! grep -q ERROR "$folder/orvanta.log" || { cat "$folder/orvanta.log" >&2; fail "$1: the tracker logged errors"; }
}
blind=(no-compositor)
blind_run no-compositor wayland-none
if command -v weston >/dev/null; then
  start weston weston --backend=headless-backend.so --socket=weston-e2e --idle-time=0
  wait_until 30 test -S "$run/weston-e2e" || fail "weston did not start"
  start weston-foot env WAYLAND_DISPLAY=weston-e2e foot --title "$FOOT_TITLE" sleep 600
  blind_run weston-session weston-e2e
  blind+=(weston-session)
else
  echo "wayland_e2e: weston is not installed; the compositor without a window list is not tried"
fi
# The line comes at the start; five samples later it must still be the
# only one.
for name in "${blind[@]}"; do
  wait_until 60 grep -q Wayland "$scratch/$name/orvanta.log" || fail "$name: nothing logged about the hidden window"
  samples_pass "$scratch/$name" 5
done
for name in "${blind[@]}"; do blind_check "$name"; done

echo "wayland_e2e: all checks passed"
