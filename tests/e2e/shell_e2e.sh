#!/usr/bin/env bash
# The desktop program end to end, in a private X server with a window
# manager, session bus and accessibility bus: window, hide on close, tracking
# of real windows, tray menu over D-Bus, single instance, the page's round
# trip through the bridge, and clean endings that keep the open segment.
# Usage: tests/shell_e2e.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: shell_e2e.sh BUILD_DIR}" && pwd)
if [ "${ORVANTA_SHELL_E2E:-}" != 1 ]; then
  # A desktop of its own: other tests must not take the focus away. The page
  # is read through the accessibility tree, so keep the bridge on.
  exec env ORVANTA_SHELL_E2E=1 NO_AT_BRIDGE=0 "$here/../../scripts/with-desktop.sh" --new "$0" "$build"
fi
unset NO_AT_BRIDGE

desktop=$here/shell/desktop.py
work=$(mktemp -d /tmp/orvanta-shell-e2e.XXXXXX)
cleanup() {
  # Only children still running: a pid kept after its process ended may
  # already belong to another process, such as a parallel test's X server.
  kill $(jobs -pr) 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$app/orvanta.log" ] && { echo "--- orvanta.log" >&2; cat "$app/orvanta.log" >&2; }
  [ -f "$work/out.log" ] && { echo "--- program output" >&2; tail -n 60 "$work/out.log" >&2; }
  exit 1
}
step() { echo "== $*"; }
. "$here/../support/x11_helpers.sh"
. "$here/../support/tracker_helpers.sh"

# A portable copy (the marker keeps its data beside its executable) in a
# folder of its own, with the built resources beside it.
app=$work/app
mkdir -p "$app"
touch "$app/portable"
cp "$build/orvanta" "$app/orvanta"
ln -s "$build/resources" "$app/resources"
db=$app/orvanta.db
printf '{"poll_interval": 1}\n' >"$app/settings.json"

sql() {
  /usr/bin/python3 -c 'import sqlite3, sys
c = sqlite3.connect(sys.argv[1], timeout=5)
rows = c.execute(sys.argv[2]).fetchall()
c.commit()
print("\n".join("|".join(map(str, r)) for r in rows))' "$db" "$1"
}

map_state() { xwininfo -id "$1" | sed -n 's/.*Map State: //p'; }
is_viewable() { [ "$(map_state "$1")" = IsViewable ]; }
is_hidden() { [ "$(map_state "$1")" != IsViewable ]; }
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# The program's visible top-level window.
# Closes the window through the window manager and waits for it to hide. A
# close request that reaches openbox while it is still busy with the window
# can be dropped under load, so it is sent once more before giving up.
close_hides() {
  wmctrl -i -c "$1"
  wait_until 5 is_hidden "$1" && return 0
  wmctrl -i -c "$1"
  wait_until 10 is_hidden "$1"
}
# The program's visible file dialog, found by its window type: it carries the
# program's name as its title, like the main window.
save_dialog() {
  local id
  for id in $(xdotool search --all --onlyvisible --pid "$1" 2>/dev/null); do
    xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_DIALOG' \
      && { echo "$id"; return 0; }
  done
  return 1
}

# The open segment is saved every second, so steps wait on what the program
# recorded (tracker_helpers.sh) instead of sleeping through samples.
launch() {
  "$app/orvanta" --checkpoint-interval 1 >>"$work/out.log" 2>&1 &
  pid=$!
  win=$(wait_window 30 --all --onlyvisible --pid "$pid" --name "^$TITLE\$") \
    || fail "no visible window titled $TITLE"
}

# Waits for the program to end; its exit status goes to $ended.
wait_ending() {
  ended=0
  wait_until 20 gone "$1" || fail "program did not end"
  wait "$1" || ended=$?
}

TITLE=$'\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627'  # اوروانتا
STOP=$'\u062a\u0648\u0642\u0641 \u0631\u062f\u06cc\u0627\u0628\u06cc'
START=$'\u0634\u0631\u0648\u0639 \u0631\u062f\u06cc\u0627\u0628\u06cc'
SHOW=$'\u0646\u0645\u0627\u06cc\u0634 \u062f\u0627\u0634\u0628\u0648\u0631\u062f'
QUIT=$'\u062e\u0631\u0648\u062c'

step "without a display the program ends at once with a reason"
status=0
err=$(env -u DISPLAY "$app/orvanta" 2>&1 >/dev/null) || status=$?
[ "$status" -ne 0 ] || fail "no display but exit status 0"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "expected a one-line reason, got: $err"
grep -q 'display' <<<"$err" || fail "reason does not name the display: $err"
grep -q $'\u062e\u0637\u0627\u06cc \u063a\u06cc\u0631\u0645\u0646\u062a\u0638\u0631\u0647 \u0647\u0646\u06af\u0627\u0645 \u0627\u062c\u0631\u0627\u06cc \u0628\u0631\u0646\u0627\u0645\u0647' "$app/orvanta.log" \
  || fail "start-up failure not logged"
: >"$app/orvanta.log"

step "a database that cannot be opened ends start-up with a reason and a log record"
mkdir "$db"
status=0
err=$("$app/orvanta" 2>&1 >/dev/null) || status=$?
[ "$status" -ne 0 ] || fail "unusable database but exit status 0"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "expected a one-line reason, got: $err"
grep -q $'\u062e\u0637\u0627\u06cc \u063a\u06cc\u0631\u0645\u0646\u062a\u0638\u0631\u0647' "$app/orvanta.log" || fail "database failure not logged"
[ -z "$(xdotool search --name "^$TITLE\$" 2>/dev/null)" ] || fail "a window was left behind"
rmdir "$db"
: >"$app/orvanta.log"

# A notification server that records what it is asked to show.
notes=$work/notifications.txt
"$here/shell/notifications.py" "$notes" &
wait_until 10 test -e "$notes" || fail "notification stand-in did not start"
# A tray host, so the tray icon counts as shown and closing the window hides it.
"$here/shell/tray_host.py" "$work/tray-host" &
tray_host=$!
wait_until 10 test -e "$work/tray-host" || fail "tray host stand-in did not start"
# "…در پس‌زمینه به ثبت زمان ادامه می‌دهد": said once when the window first closes.
CLOSED_NOTICE=$'\u062f\u0631 \u067e\u0633\u200c\u0632\u0645\u06cc\u0646\u0647 \u0628\u0647 \u062b\u0628\u062a'
closed_notices() { grep -c "$CLOSED_NOTICE" "$notes" || true; }

step "a settings.json that does not parse: the program starts, tracks, names the problem and keeps the file"
printf '{"poll_interval": 1,}\n' >"$app/settings.json"
launch
"$desktop" text "$pid" problem-settings_broken 'settings\.json' 30 >/dev/null \
  || fail "the page does not name the broken settings file"
[ "$("$desktop" menu "$pid" | sed -n 2p)" = "$STOP" ] || fail "not tracking with a broken settings file"
kill -TERM "$pid"
wait_ending "$pid"
[ "$ended" = 0 ] || fail "SIGTERM exit status $ended"
[ "$(cat "$app/settings.json")" = '{"poll_interval": 1,}' ] || fail "the broken settings file was rewritten"
printf '{"poll_interval": 1}\n' >"$app/settings.json"

step "window titled with the program's Persian name at 900x650, tracking from launch"
launch
[ "$(xdotool getwindowpid "$win")" = "$pid" ] || fail "window belongs to another process"
geometry=$(xwininfo -id "$win")
grep -q 'Width: 900$' <<<"$geometry" || fail "width: $geometry"
grep -q 'Height: 650$' <<<"$geometry" || fail "height: $geometry"
menu=$("$desktop" menu "$pid")
[ "$menu" = "$SHOW"$'\n'"$STOP"$'\n'"$QUIT" ] || fail "tray menu at launch: $menu"

step "the page calls the program and shows its answer"
# The total replaces the placeholder once the answer has come back.
"$desktop" text "$pid" period-total $'^[^\u2026]' 30 >/dev/null || fail "today's total never arrived"

step "closing through the window manager hides the window, the program lives"
close_hides "$win" || fail "window still shown after close"
wait_until 10 eval '[ "$(closed_notices)" = 1 ]' || fail "closing did not say tracking goes on: $(cat "$notes")"
# The program's own window is not recorded; that it goes on tracking the
# windows in front once its own is closed is what the next step shows.
alive "$pid" || fail "program ended on close"

step "activating two other windows records their segments"
xterm -fn fixed -T e2e-term -e sleep 600 &
xlogo -title e2e-logo &
term=$(wait_window 20 --onlyvisible --name '^e2e-term$') || fail "xterm did not appear"
logo=$(wait_window 20 --onlyvisible --class '^xlogo$') || fail "xlogo did not appear"
# Each window stays in front until the program has held it for 2 s.
front() {  # WINDOW TITLE
  activate "$1"
  wait_until 30 open_segment "$app" "$2" 2 || fail "the program did not record \"$2\""
}
front "$term" e2e-term
front "$logo" e2e-logo
front "$term" e2e-term
wait_until 10 test -n "$(sql "select 1 from activities where process_name='xlogo'")" || fail "no xlogo segment"
[ -n "$(sql "select 1 from activities where process_name='xterm' and window_title='e2e-term'")" ] \
  || fail "no xterm segment: $(sql 'select process_name, window_title from activities')"
[ -z "$(sql "select 1 from activities where process_name='orvanta'")" ] || fail "the program's own window was recorded"

step "a limit turned on is said once, with the tray's mark; its show brings the window"
TERMINAL=$'\u062a\u0631\u0645\u06cc\u0646\u0627\u0644'          # ترمینال, xterm's category
REACHED=$'\u0633\u0642\u0641 \u0632\u0645\u0627\u0646 \u067e\u0631 \u0634\u062f'  # «سقف زمان پر شد»
# A minute's limit, nearly used up by what is stored: the terminal in front
# passes it within seconds.
sql "insert into goals (category, daily_target_minutes) values ('$TERMINAL', 1)" >/dev/null
sql "insert into activities (process_name, window_title, category, started_at, duration_seconds)
     values ('xterm', 'stored', '$TERMINAL', '$(date +%Y-%m-%d)T00:00:00', 58)" >/dev/null
python3 -c 'import json, sys
s = json.load(open(sys.argv[1]))
s["goal_kinds"] = {sys.argv[2]: "at_most"}
s["alerts"] = {"limit_reached": True}
json.dump(s, open(sys.argv[1], "w"))' "$app/settings.json" "$TERMINAL" || fail "settings.json could not be changed"
limit_notices() { grep -c "^$REACHED"$'\t' "$notes" || true; }
xdotool mousemove 10 10  # input now: the user is at the computer
activate "$term"
wait_until 30 eval '[ "$(limit_notices)" = 1 ]' || fail "the limit was not said: $(cat "$notes")"
notice=$(grep "^$REACHED"$'\t' "$notes")
grep -q $'\t[0-9]*\tdefault,show$' <<<"$notice" || fail "the notice has no show action: $notice"
grep -q "$TERMINAL" <<<"$notice" || fail "the notice does not name the category: $notice"
wait_until 10 eval '[ "$("$desktop" status "$pid")" = NeedsAttention ]' || fail "the tray icon is not marked: $("$desktop" status "$pid")"
echo "$(cut -f3 <<<"$notice") show" >"$notes.invoke"
wait_until 10 is_viewable "$win" || fail "the notice's show did not bring the window"
front "$term" e2e-term
[ "$(limit_notices)" = 1 ] || fail "the limit was said more than once: $(cat "$notes")"
close_hides "$win" || fail "window still shown after the limit's show"

step "tray: the tracking item names its action and flips on a click"
"$desktop" click "$pid" 2
[ "$("$desktop" menu "$pid" | sed -n 2p)" = "$START" ] || fail "label after stopping: $("$desktop" menu "$pid")"
"$desktop" click "$pid" 2
[ "$("$desktop" menu "$pid" | sed -n 2p)" = "$STOP" ] || fail "label after starting again"

step "a tracker loop that fails turns the tracking item back to its start label"
tracking_item() { "$desktop" menu "$pid" | sed -n 2p; }
tracking_item_is() { [ "$(tracking_item)" = "$1" ]; }
"$desktop" click "$pid" 2
wait_until 10 tracking_item_is "$START" || fail "label after stopping: $(tracking_item)"
# The stopped loop writes its open segment and, last, removes its checkpoint.
wait_until 20 eval '[ ! -e "$app/tracker-checkpoint.json" ]' || fail "the stopped loop kept its checkpoint: $(cat "$app/tracker-checkpoint.json"; date +%T; tracking_item)"
# A folder where the database should be: the next loop cannot prepare it.
mv "$db" "$db.away"
mkdir "$db"
"$desktop" click "$pid" 2
wait_until 10 grep -q $'\u063a\u06cc\u0631\u0645\u0646\u062a\u0638\u0631\u0647' "$app/orvanta.log" || fail "the loop's failure was not logged"
wait_until 10 tracking_item_is "$START" || fail "tray still offers to stop a loop that ended: $(tracking_item)"
rmdir "$db"
mv "$db.away" "$db"
: >"$app/orvanta.log"
"$desktop" click "$pid" 2
wait_until 10 tracking_item_is "$STOP" || fail "label after starting again: $(tracking_item)"

step "the tray's show item and the icon's activation bring the window back"
"$desktop" click "$pid" 1
wait_until 10 is_viewable "$win" || fail "show item did not show the window"
close_hides "$win" || fail "window still shown after second close"
"$desktop" activate "$pid"
wait_until 10 is_viewable "$win" || fail "activating the icon did not show the window"
close_hides "$win" || fail "window still shown after third close"
[ "$(closed_notices)" = 1 ] || fail "the closing notice was said more than once: $(cat "$notes")"

step "a category's colour is picked in the program's own Persian chooser and stored"
"$desktop" click "$pid" 1
wait_until 10 is_viewable "$win" || fail "show item did not show the window"
COLOR_OF=$'\u0631\u0646\u06af \u062f\u0633\u062a\u0647\u0654'  # «رنگ دستهٔ» begins each colour field's name
CHOOSE=$'\u0627\u0646\u062a\u062e\u0627\u0628'                    # «انتخاب»
at=$("$desktop" centre "$pid" "$COLOR_OF" 30) || fail "no colour field on the page"
# A real click, as a user gives it: the chooser opens only on a user's gesture.
xdotool mousemove $at click 1
chooser=$(wait_window 20 --all --onlyvisible --pid "$pid" --name $'^\u0627\u0646\u062a\u062e\u0627\u0628 \u0631\u0646\u06af$') \
  || fail "the colour chooser titled in Persian did not open"
# A swatch (GTK names them in English for assistive technology), then «انتخاب».
"$desktop" button "$pid" Black 20 || fail "the chooser shows no swatches"
"$desktop" button "$pid" "$CHOOSE" 20 || fail "the chooser has no «انتخاب» button"
colours() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("category_colors", {}))' "$app/settings.json"; }
wait_until 30 eval '[ "$(colours)" != "{}" ]' || fail "the chosen colour was not stored: $(colours)"
colours | grep -q "'#000000'" || fail "the stored colour is not the one chosen: $(colours)"
chooser_gone() { ! xwininfo -id "$chooser" >/dev/null 2>&1 || is_hidden "$chooser"; }
wait_until 10 chooser_gone || fail "the chooser stayed open after its colour was stored"
close_hides "$win" || fail "window still shown after the colour"

step "a second launch ends by itself and shows the running copy's window"
today=$(date +%Y-%m-%d)
sql "insert into activities (process_name, window_title, category, started_at, duration_seconds)
     values ('e2e-inserted', 'inserted', 'e2e', '${today}T00:00:01', 36000)" >/dev/null
status=0
timeout 20 "$app/orvanta" >>"$work/out.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "second launch ended with $status"
wait_until 10 is_viewable "$win" || fail "second launch did not show the running window"
alive "$pid" || fail "first copy ended"
[ "$(pgrep -c -f "^$app/orvanta( |\$)")" -eq 1 ] || fail "more than one copy running"

step "the page shows the total that includes the inserted segment"
# 10 hours plus the few seconds tracked here: the page writes ten hours.
"$desktop" text "$pid" period-total $'^\u06f1\u06f0 \u0633\u0627\u0639\u062a' 40 >/dev/null \
  || fail "page did not show the new total"

step "the charts fill their boxes in the real window; a screenshot is kept"
# A build configured before scripts/frontend-deps.sh ran has no chart
# library: the page then draws no charts at all, which is not a layout fault.
[ -f "$build/resources/frontend/vendor/chart.umd.min.js" ] \
  || fail "the build has no chart library: run scripts/frontend-deps.sh, then configure and build again"
# A chart library that measures its box before the window's first layout
# stays at the canvas's default 300 px: the doughnut then spills out of its
# 130 px box and the bar chart fills a third of its card.
shots=${ORVANTA_ARTIFACTS:-$build/artifacts}
mkdir -p "$shots"
shot() { xwd -root -silent | convert xwd:- "png:$shots/$1.png"; }
# Clicks the middle of a page element with the mouse, as a user does (the
# accessibility action of the period buttons does not always reach the page).
click_on() {
  local box x y w h
  box=$("$desktop" extents "$pid" "$1") || return 1
  read -r _ x y w h <<<"$box"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
# The week's title names its first and last day ("… تا …"). On a loaded
# machine a click can reach the page while it is still drawing and be lost
# (the period buttons then stay as they were); it is sent again, in turn as
# a mouse click and as the accessibility action, until the week shows.
WEEK_TITLE=$' تا '
week_shown=0
for attempt in 1 2 3 4 5 6; do
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  if [ $((attempt % 2)) = 1 ]; then
    click_on kind-week || { [ $attempt -gt 1 ] || fail "the period buttons cannot be found"; }
  else
    "$desktop" press "$pid" kind-week >/dev/null 2>&1 || true
  fi
  "$desktop" text "$pid" period-title "$WEEK_TITLE" 12 >/dev/null && { week_shown=1; break; }
  echo "the week view did not open after attempt $attempt; trying again" >&2
done
[ $week_shown = 1 ] || { shot window-failed; fail "the week view did not open"; }
wait_until 30 "$desktop" extents "$pid" days-chart || { shot window-failed; fail "the week view shows no bar chart"; }
# The charts have settled once two readings a moment apart agree.
boxes=
settled() {
  local now
  now=$("$desktop" extents "$pid" category-chart days-chart sec-days) || return 1
  [ "$now" = "$boxes" ] && return 0
  boxes=$now
  return 1
}
wait_until 30 settled || fail "chart extents unreadable or never settle: $boxes"
echo "$boxes"
python3 - "$boxes" <<'EOF' || fail "a chart does not fill its box: $boxes"
import sys
box = {f[0]: tuple(map(int, f[1:])) for f in (line.split() for line in sys.argv[1].splitlines())}
_, _, w, h = box["category-chart"]
assert abs(w - h) <= 2 and 100 <= w <= 160, ("doughnut", w, h)
_, _, w, h = box["days-chart"]
card = box["sec-days"][2]
assert w >= 0.85 * card and 200 <= h <= 260, ("bars", w, h, "card", card)
EOF
shot window-week || fail "screenshot failed"
click_on kind-day || true
# Back on today before the next steps: the page is drawn anew meanwhile.
"$desktop" text "$pid" period-title $'^\u0627\u0645\u0631\u0648\u0632' 30 >/dev/null || click_on kind-day || true

step "export: the save dialog proposes orvanta_export.csv and the file is written"
SAVED=$'\u062e\u0631\u0648\u062c\u06cc \u0628\u0627 \u0645\u0648\u0641\u0642\u06cc\u062a \u0630\u062e\u06cc\u0631\u0647 \u0634\u062f'
wait_until 20 "$desktop" press "$pid" export-button || fail "no export button on the page"
wait_until 20 save_dialog "$pid" || fail "no save dialog"
dialog=$(save_dialog "$pid") || fail "the save dialog went away"
"$desktop" entry "$pid" orvanta_export.csv 20 || fail "the dialog does not propose orvanta_export.csv"
activate "$dialog"
"$desktop" fill "$pid" orvanta_export.csv "$work/export.csv" 20 || { shot export-failed; fail "the file name could not be entered"; }
xdotool key Return
wait_until 30 test -s "$work/export.csv" || { shot export-failed; fail "export file not written (screenshot export-failed.png)"; }
head -c 80 "$work/export.csv" | od -c | head -2 | grep -q '357 273 277   p   r   o   c   e   s   s   _   n   a   m   e' \
  || fail "export does not start with BOM and header: $(head -c 80 "$work/export.csv" | od -c | head -3)"
grep -q "e2e-inserted,inserted,e2e,${today}T00:00:01,36000"$'\r' "$work/export.csv" || fail "inserted segment not exported"
"$desktop" text "$pid" export-msg "^$SAVED" 20 >/dev/null || fail "page did not report the saved export"
wait_until 10 grep -qx "$TITLE"$'\t'"$SAVED" "$notes" || fail "no notification: $(cat "$notes")"

step "SIGTERM ends with status 0 and writes the open segment"
front "$logo" e2e-logo
last=$(sql "select max(id) from activities")
kill -TERM "$pid"
wait_ending "$pid"
[ "$ended" = 0 ] || fail "SIGTERM exit status $ended"
[ -n "$(sql "select 1 from activities where id > $last and process_name = 'xlogo'")" ] \
  || fail "open segment not written on SIGTERM: $(sql "select * from activities where id > $last")"

step "the tray's exit item ends with status 0 and writes the open segment"
launch
front "$term" e2e-term
last=$(sql "select max(id) from activities")
"$desktop" click "$pid" 3
wait_ending "$pid"
[ "$ended" = 0 ] || fail "exit item status $ended"
[ -n "$(sql "select 1 from activities where id > $last and process_name = 'xterm'")" ] \
  || fail "open segment not written on exit: $(sql "select * from activities where id > $last")"

step "SIGINT ends with status 0, even while an export waits for the save dialog"
launch
"$desktop" text "$pid" period-total $'^[^\u2026]' 30 >/dev/null || fail "today's total never arrived"
wait_until 20 "$desktop" press "$pid" export-button || fail "no export button on the page"
wait_until 20 save_dialog "$pid" || fail "no save dialog"
kill -INT "$pid"
wait_ending "$pid"
[ "$ended" = 0 ] || fail "SIGINT exit status $ended"

step "without a tray host, closing asks: keeping hides the window, quitting ends the program"
kill "$tray_host"
wait "$tray_host" 2>/dev/null || true
KEEP=$'\u0628\u0633\u062a\u0646 \u067e\u0646\u062c\u0631\u0647 \u0648 \u0627\u062f\u0627\u0645\u0647\u0654 \u062b\u0628\u062a'
QUIT_ALL=$'\u062e\u0631\u0648\u062c \u0627\u0632 '"$TITLE"
launch
wmctrl -i -c "$win"
"$desktop" button "$pid" "$KEEP" 30 || fail "closing without a tray did not ask"
wait_until 10 is_hidden "$win" || fail "keeping tracking did not hide the window"
alive "$pid" || fail "keeping tracking ended the program"
"$app/orvanta" >>"$work/out.log" 2>&1 || fail "a second launch failed"
wait_until 10 is_viewable "$win" || fail "a second launch did not bring the window back"
wmctrl -i -c "$win"
"$desktop" button "$pid" "$QUIT_ALL" 30 || fail "the second close did not ask"
wait_ending "$pid"
[ "$ended" = 0 ] || fail "quitting from the question: status $ended"

step "no segment was recorded twice"
dups=$(sql "select process_name, started_at, count(*) from activities group by process_name, started_at having count(*) > 1")
[ -z "$dups" ] || fail "segments recorded twice: $dups"
overlaps=$(sql "select a.id, b.id from activities a join activities b on a.id < b.id
  where a.process_name != 'e2e-inserted' and b.process_name != 'e2e-inserted'
    and julianday(b.started_at) < julianday(a.started_at) + (a.duration_seconds - 1) / 86400.0
    and julianday(a.started_at) < julianday(b.started_at) + (b.duration_seconds - 1) / 86400.0")
[ -z "$overlaps" ] || fail "overlapping segments (two trackers?): $overlaps"
[ ! -s "$app/orvanta.log" ] || fail "errors were logged"
step "the portable copy wrote nothing outside its folder"
outside=$(find "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" -name '*orvanta*' -o -name mesa_shader_cache 2>/dev/null || true)
[ -z "$outside" ] || fail "the portable copy wrote outside its folder: $outside"
[ -d "$app/web-cache" ] || fail "the web engine's cache is not in the portable folder"
# A critical naming a library the program calls directly is a call it
# refused: a setting silently not made (as a threshold WebKit would not take).
# (GTK's own accessibility criticals, raised while the test reads a popover's
# tree, are the toolkit's.)
! grep -a 'CRITICAL.*\b\(webkit\|notify\|app_indicator\|secret\)_' "$work/out.log" ||
  fail "the program's output holds criticals of calls it made"
echo "shell e2e: all passed"
