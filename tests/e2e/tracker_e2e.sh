#!/usr/bin/env bash
# The real orvanta-tracker in a temporary copy of the build folder, under its
# own X server and window manager: switching between two programs then
# SIGTERM, and a SIGKILL while a segment is open followed by a restart. The
# tracker samples every second and keeps its checkpoint current, so each step
# waits on what it recorded, never on a fixed time.
# Usage: tests/tracker_e2e.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: tracker_e2e.sh BUILD_DIR}" && pwd)
if [ "${ORVANTA_TRACKER_E2E:-}" != 1 ]; then
  # A desktop of its own: other tests must not take the focus away.
  exec env ORVANTA_TRACKER_E2E=1 "$here/../../scripts/with-desktop.sh" --new "$here/tracker_e2e.sh" "$build"
fi

. "$here/../support/e2e_common.sh" tracker-e2e

fail() { echo "tracker_e2e: $*" >&2; exit 1; }

TERM_TITLE="یادداشت‌ها - ویرایش"
xterm -T "$TERM_TITLE" -name e2e-term -e sleep 600 2>/dev/null &
xlogo -name e2e-logo -title "Logo window" &
term=$(window_of e2e-term) || fail "xterm did not appear"
logo=$(window_of e2e-logo) || fail "xlogo did not appear"

# A portable copy of the build folder's program and resources (its data
# beside it), with a rule file.
prepare() {
  mkdir -p "$1"
  touch "$1/portable"
  cp "$build/orvanta-tracker" "$1/"
  cp -r "$build/resources" "$1/"
  printf '{\n    "xterm": "ترمینال",\n    "xlogo": "گرافیک"\n}\n' >"$1/categories.json"
}

rows() {
  python3 - "$1/orvanta.db" <<'EOF'
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = db.execute("SELECT process_name, window_title, category, started_at, duration_seconds "
                  "FROM activities ORDER BY id").fetchall()
print(json.dumps(rows, ensure_ascii=False))
EOF
}

now() { date +%s.%N; }

# --- Switching between two programs, then SIGTERM -------------------------
# Each window stays in front until the tracker has held its segment open for
# two seconds (so no row is under the one-second minimum), seen in the
# checkpoint the tracker rewrites at every sample.
run1="$scratch/run1"
prepare "$run1"
activate "$term"
start=$(now)
"$run1/orvanta-tracker" "${FAST_TRACKER[@]}" & tracker=$!
wait_until 60 open_segment "$run1" "$TERM_TITLE" 2 || fail "the tracker did not record the terminal"
for w in logo term logo; do
  if [ $w = logo ]; then activate "$logo"; title="Logo window"; else activate "$term"; title=$TERM_TITLE; fi
  wait_until 30 open_segment "$run1" "$title" 2 || fail "the tracker did not follow the focus to $title"
done
kill -TERM "$tracker"
status=0
ended 30 "$tracker" || status=$?
elapsed=$(python3 -c "print($(now) - $start)")
[ "$status" = 0 ] || fail "orvanta-tracker exited with $status after SIGTERM"
python3 - "$(rows "$run1")" "$elapsed" "$TERM_TITLE" <<'EOF' || fail "rows of the switching run are wrong"
import json, sys
rows, elapsed, term_title = json.loads(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
print("rows:", rows, "elapsed:", round(elapsed, 1))
expected = [("xterm", term_title, "ترمینال"), ("xlogo", "Logo window", "گرافیک")] * 2
assert [tuple(r[:3]) for r in rows] == expected, [r[:3] for r in rows]
# The first sample comes after the program's start (slow under the
# sanitizers); each row loses its fraction of a second.
total = sum(r[4] for r in rows)
assert total <= elapsed, (total, elapsed)
assert all(r[4] >= 2 for r in rows)
EOF
[ ! -e "$run1/tracker-checkpoint.json" ] || fail "checkpoint left after a clean stop"

# --- SIGKILL while a segment is open, then restart -------------------------
# Killed once the checkpoint (rewritten every 2 s here) holds several seconds:
# the recovered row keeps at least what the last checkpoint seen held, and
# never more than the time the tracker ran.
run2="$scratch/run2"
prepare "$run2"
activate "$term"
start=$(now)
"$run2/orvanta-tracker" --interval 1 --checkpoint-interval 2 & tracker=$!
wait_until 60 open_segment "$run2" "$TERM_TITLE" 5 || fail "no checkpoint of the open segment"
saved=$(open_field "$run2" duration_seconds)
killed_start=$(open_field "$run2" started_at)
kill -KILL "$tracker"
wait "$tracker" 2>/dev/null || true
truth=$(python3 -c "print($(now) - $start)")
[ -e "$run2/tracker-checkpoint.json" ] || fail "no checkpoint after the kill"
for _ in 1 2; do
  "$run2/orvanta-tracker" "${FAST_TRACKER[@]}" & tracker=$!
  # The recovered row is written first; then a segment of its own opens.
  wait_until 60 open_segment "$run2" "$TERM_TITLE" 2 "$killed_start" || fail "the restarted tracker recorded nothing"
  kill -TERM "$tracker"
  ended 30 "$tracker" || fail "restarted orvanta-tracker failed (status $?)"
done
python3 - "$(rows "$run2")" "$truth" "$saved" <<'EOF' || fail "rows of the crash run are wrong"
import json, sys
rows, truth, saved = json.loads(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print("rows:", rows, "killed after:", round(truth, 1), "last checkpoint seen:", saved)
recovered = rows[0]
assert recovered[0] == "xterm" and recovered[2] == "ترمینال", recovered
assert saved <= recovered[4] <= truth, (recovered[4], saved, truth)
assert [r[3] for r in rows].count(recovered[3]) == 1, "recovered row written twice"
# The two later runs each wrote their own short xterm segment.
assert len(rows) == 3 and all(r[0] == "xterm" for r in rows), rows
EOF
[ ! -e "$run2/tracker-checkpoint.json" ] || fail "checkpoint left after recovery"

# --- Settings read before every sample -------------------------------------
# Without --interval the sampling interval is the settings file's
# poll_interval, and a change reaches the running tracker at its next sample:
# the open segment's saved length (checkpoint every sample) then grows in
# steps of that interval.
steps_of_open_segment() {  # DATA COUNT: the steps between COUNT lengths seen
  python3 - "$1/tracker-checkpoint.json" "$2" <<'EOF'
import json, sys, time
seen, end = [], time.time() + 60
while len(seen) < int(sys.argv[2]) and time.time() < end:
    try:
        with open(sys.argv[1], encoding="utf-8") as f:
            d = json.load(f)["duration_seconds"]
        if not seen or d > seen[-1]:
            seen.append(d)
    except (OSError, ValueError, KeyError):
        pass
    time.sleep(0.05)
print(" ".join(str(b - a) for a, b in zip(seen, seen[1:])))
EOF
}
run4="$scratch/run4"
prepare "$run4"
printf '{"poll_interval": 1}\n' >"$run4/settings.json"
activate "$term"
"$run4/orvanta-tracker" --checkpoint-interval 1 & tracker=$!
wait_until 60 open_segment "$run4" "$TERM_TITLE" || fail "the tracker did not record the terminal"
steps=$(steps_of_open_segment "$run4" 4)
echo "steps at poll_interval 1: $steps"
python3 -c 'import sys; s = [int(x) for x in sys.argv[1:]]; sys.exit(not (len(s) == 3 and min(s) <= 2))' $steps ||
  fail "poll_interval 1 of the settings file was not followed: steps $steps"
printf '{"poll_interval": 4}\n' >"$run4/settings.json.new" && mv "$run4/settings.json.new" "$run4/settings.json"
steps=$(steps_of_open_segment "$run4" 4)
echo "steps after the change to 4: $steps"
# The first step may still straddle the change.
python3 -c 'import sys; s = [int(x) for x in sys.argv[1:]][1:]; sys.exit(not (len(s) == 2 and min(s) >= 3))' $steps ||
  fail "a running tracker did not take poll_interval 4 from the settings file: steps $steps"
kill -TERM "$tracker"
ended 30 "$tracker" || fail "orvanta-tracker failed after the settings change (status $?)"

# --- A thousand runaway title rules and a 100,000-character title ----------
# Any program sets its own title and any rule file can be written by hand:
# the tracker keeps sampling in little memory, keeps only the first 1,000
# characters, and SIGTERM still ends it at once with the open segment written.
run5="$scratch/run5"
prepare "$run5"
python3 - "$run5/title-rules.json" "$scratch/long-title" <<'EOF'
import json, sys
json.dump([{"pattern": "^(a+)+$", "regex": True, "program": "", "category": "x"}] * 1000, open(sys.argv[1], "w"))
open(sys.argv[2], "w").write(("a" * 30 + "!") * 6452)
EOF
# (One argument holds 128 KiB at most.)
xterm -name e2e-long -T "$(head -c 100000 "$scratch/long-title")" -e tail -f /dev/null 2>/dev/null &
long=$(window_of e2e-long) || fail "the long-titled xterm did not appear"
activate "$long"
"$run5/orvanta-tracker" "${FAST_TRACKER[@]}" & tracker=$!
long_title_kept() {
  python3 -c 'import json, sys; t = json.load(open(sys.argv[1], encoding="utf-8"))["window_title"]
sys.exit(not (len(t) == 1000 and t.startswith("a" * 30 + "!")))' "$run5/tracker-checkpoint.json"
}
wait_until 60 long_title_kept || fail "the long title was not cut to its first 1,000 characters: $(
  python3 -c 'import json, sys; t = json.load(open(sys.argv[1], encoding="utf-8"))["window_title"]
print(len(t), t[:40])' "$run5/tracker-checkpoint.json" 2>&1)"
wait_until 60 open_segment "$run5" "" 5 || fail "the tracker stopped sampling under the runaway rules"
rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$tracker/status")
echo "tracker memory with 1,000 runaway rules: $((rss_kb / 1024)) MB"
# Under the sanitizers their own bookkeeping is most of a process's memory.
limit_kb=$((30 * 1024))
# ldd's whole answer is read first: grep -q leaving early would end ldd with
# SIGPIPE, which pipefail turns into "no sanitizer".
case "$(ldd "$run5/orvanta-tracker")" in *libasan*) limit_kb=$((400 * 1024)) ;; esac
[ "$rss_kb" -lt "$limit_kb" ] || fail "the tracker holds $((rss_kb / 1024)) MB with runaway rules"
kill -TERM "$tracker"
wait_until 2 process_gone "$tracker" || fail "SIGTERM did not end the tracker within 2 s under runaway rules"
wait "$tracker" || fail "orvanta-tracker failed under runaway rules"
rows_at_least "$run5/orvanta.db" 1 || fail "the open segment was not written at SIGTERM"

# --- An unwritable data directory stops the program at once ----------------
run3="$scratch/run3"
prepare "$run3"
mkdir "$run3/orvanta.log"  # the log cannot be opened, even as root
set +e
message=$("$run3/orvanta-tracker" 2>&1 >/dev/null)
status=$?
set -e
[ "$status" != 0 ] || fail "orvanta-tracker started although its log cannot be written"
[ "$(printf '%s\n' "$message" | wc -l)" = 1 ] || fail "expected a one-line message, got: $message"

# --- Options it does not take end it before it touches anything ------------
for bad in "--interval 0" "--idle-threshold" "--checkpoint-interval 5s" "--verbose"; do
  status=0
  message=$("$run3/orvanta-tracker" $bad 2>&1 >/dev/null) || status=$?
  [ "$status" = 2 ] || fail "orvanta-tracker $bad ended with $status, not 2"
  [[ "$message" == *Usage:* ]] || fail "orvanta-tracker $bad did not show its usage: $message"
done
echo "tracker_e2e: all checks passed"
