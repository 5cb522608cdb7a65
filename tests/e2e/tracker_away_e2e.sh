#!/usr/bin/env bash
# The real orvanta-tracker on its own X server (Xvfb has MIT-SCREEN-SAVER):
# with an idle threshold of 5 s (--idle-threshold), a window in front and no
# input until the tracker has closed the segment, the segment ends within a
# few seconds of the last input and the silence is not recorded; input then
# opens a new segment. And a second tracker on the same folder ends at once
# with a one-line reason. (The threshold's rules, minutes and exempt
# categories included, are the tracker loop's unit tests; this checks the
# real idle time of a real X server once.)
# Usage: tests/tracker_away_e2e.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: tracker_away_e2e.sh BUILD_DIR}" && pwd)
if [ "${ORVANTA_TRACKER_E2E:-}" != 1 ]; then
  exec env ORVANTA_TRACKER_E2E=1 "$here/../../scripts/with-desktop.sh" --new "$here/tracker_away_e2e.sh" "$build"
fi

. "$here/../support/e2e_common.sh" away-e2e
fail() { echo "tracker_away_e2e: $*" >&2; exit 1; }
now() { date +%s.%N; }

xlogo -name e2e-logo -title "Logo window" &
logo=$(window_of e2e-logo) || fail "xlogo did not appear"
activate "$logo"

data="$scratch/data"
mkdir -p "$data"
cp "$build/orvanta-tracker" "$data/"
cp -r "$build/resources" "$data/"
# The marker keeps the data beside the copied program.
touch "$data/portable"
printf '{\n    "xlogo": "گرافیک"\n}\n' >"$data/categories.json"

"$data/orvanta-tracker" "${FAST_TRACKER[@]}" --idle-threshold 5 & tracker=$!
# The second tracker starts once the first holds the folder's lock, however
# long a busy machine takes to start it.
holds_lock() { lslocks -n -o PATH -p "$tracker" | grep -q '/tracker\.lock$'; }
wait_until 60 holds_lock || fail "the tracker did not take its folder's lock within 60 s"

# --- A second tracker on the same folder ----------------------------------
set +e
message=$("$data/orvanta-tracker" 2>&1 >/dev/null)
status=$?
set -e
[ "$status" != 0 ] || fail "a second tracker ran on the same folder"
[ "$(printf '%s\n' "$message" | wc -l)" = 1 ] || fail "expected a one-line reason, got: $message"
case "$message" in *"another Orvanta tracker"*) ;; *) fail "unclear reason: $message" ;; esac

# --- Away until the segment closes, then back -------------------------------
xdotool mousemove --window "$logo" 10 10
wait_until 60 open_segment "$data" "Logo window" 1 || fail "the tracker did not open a segment"
xdotool mousemove --window "$logo" 20 20
last_input=$(now)
# The segment is written once the silence passes the threshold; the silence
# goes on a few seconds longer, so it must not be recorded either.
wait_until 60 rows_at_least "$data/orvanta.db" 1 || fail "the silence did not end the segment"
away_past "$last_input"
xdotool mousemove --window "$logo" 30 30
back=$(now)
wait_until 60 open_segment "$data" "Logo window" 2 || fail "input did not open a new segment"
kill -TERM "$tracker"
ended 30 "$tracker" || fail "orvanta-tracker failed (status $?)"
end=$(now)
python3 - "$data/orvanta.db" "$last_input" "$back" "$end" <<'PY' || fail "rows of the away run are wrong"
import datetime, sqlite3, sys
db, last_input, back, end = sys.argv[1], *map(float, sys.argv[2:])
rows = sqlite3.connect(db).execute(
    "SELECT process_name, started_at, duration_seconds FROM activities ORDER BY id").fetchall()
print("rows:", rows)
assert len(rows) == 2 and all(r[0] == "xlogo" for r in rows), rows
def ts(text):
    return datetime.datetime.fromisoformat(text).timestamp()
first_end = ts(rows[0][1]) + rows[0][2]
print("first segment ends %.1f s after the last input" % (first_end - last_input))
assert abs(first_end - last_input) <= 3, (first_end, last_input)
second_start = ts(rows[1][1])
print("second segment starts %.1f s after input returned" % (second_start - back))
assert -3 <= second_start - back <= 6, (second_start, back)
recorded = rows[0][2] + rows[1][2]
assert recorded <= (end - back) + (last_input - ts(rows[0][1])) + 3, recorded
PY
echo "tracker_away_e2e: all checks passed"
