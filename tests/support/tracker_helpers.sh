# Sourced by the tests that run a tracker (orvanta-tracker, or the desktop
# program's): what it has recorded so far. The script that sources it
# defines fail, and wait_until comes from x11_helpers.sh.
#
# The trackers under test sample every second with `--checkpoint-interval 1`,
# so their checkpoint names the open segment within a second of each sample:
# tests wait on it instead of sleeping through sampling intervals.
FAST_TRACKER=(--interval 1 --checkpoint-interval 1)
tracker_helpers_dir=$(dirname "${BASH_SOURCE[0]}")

# samples_pass DATA N: waits until the tracker with its data in DATA has
# taken N more samples that saw no window, or fails. It reads its
# settings.json before every sample (once more for the privacy choices when
# a window is seen): the opens of it are the count, so a folder without one
# is given the defaults' empty file first. For the checks that nothing
# happens over a few samples, where there is no record to wait on.
samples_pass() {
  [ -e "$1/settings.json" ] || printf '{}\n' >"$1/settings.json"
  python3 "$tracker_helpers_dir/opens.py" "$1/settings.json" "$2" 60 ||
    fail "the tracker on $1 did not take $2 samples within 60 s"
}

# open_segment DATA [TITLE [SECONDS [NOT_STARTED_AT]]]: succeeds once the
# checkpoint in DATA names an open segment (of that window title, open at
# least SECONDS, not the one that started at NOT_STARTED_AT).
open_segment() {
  python3 - "$1/tracker-checkpoint.json" "${2:-}" "${3:-0}" "${4:-}" <<'PY'
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        j = json.load(f)
except (OSError, ValueError):
    sys.exit(1)
title, least, old = sys.argv[2], int(sys.argv[3]), sys.argv[4]
ok = ("process_name" in j and (not title or j["window_title"] == title) and j["duration_seconds"] >= least
      and j["started_at"] != old)
sys.exit(0 if ok else 1)
PY
}

# open_field DATA FIELD: that field of the open segment in DATA's checkpoint.
open_field() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1], encoding="utf-8"))[sys.argv[2]])' \
    "$1/tracker-checkpoint.json" "$2"
}

# held TITLE: waits until the tracker with its data in $data has held the
# window of that title in front for 2 s (no row under the one-second
# minimum), or fails. A script that defines `key` keeps typing meanwhile: a
# tracker slowed by load must not find the user away (the tests' idle
# threshold is 5 s) before it has held the window.
typing_held() {
  if declare -F key >/dev/null; then key; fi
  open_segment "$data" "$1" 2
}
held() { wait_until 60 typing_held "$1" || fail "the tracker did not record \"$1\""; }

# takes_term PID: succeeds once the process handles SIGTERM itself (blocked
# for its signal thread, or caught): a SIGTERM sent before that ends it the
# default way, status 143, before it has anything to save.
takes_term() {
  local masks
  masks=$(awk '/^Sig(Blk|Cgt):/ {printf "0x%s|", $2}' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$masks" ] && (( (${masks}0) & 0x4000 ))
}

# away_past TIME: waits until 10 s have passed since TIME (date +%s.%N): a
# silence twice the tests' 5 s idle threshold.
away_past() {
  wait_until 30 python3 -c "import sys, time; sys.exit(time.time() < $1 + 10)"
}

# recorded_rows DB: the rows recorded so far and the open segment, one a
# line, for a failure's message.
recorded_rows() {
  python3 - "$1" <<'PY' 2>&1 || true
import pathlib, sqlite3, sys
db = sqlite3.connect(pathlib.Path(sys.argv[1]).absolute().as_uri() + "?mode=ro", uri=True, timeout=5)
for row in db.execute("SELECT process_name, window_title, started_at, duration_seconds FROM activities ORDER BY id"):
    print("  ", *row)
PY
  echo "  open: $(cat "$(dirname "$1")/tracker-checkpoint.json" 2>/dev/null)"
}

# rows_at_least DB N: succeeds once the database holds N rows or more.
rows_at_least() {
  python3 - "$1" "$2" <<'PY'
import pathlib, sqlite3, sys
try:
    # Read-only: a database that does not exist yet is not created here.
    db = sqlite3.connect(pathlib.Path(sys.argv[1]).absolute().as_uri() + "?mode=ro", uri=True, timeout=5)
    n = db.execute("SELECT COUNT(*) FROM activities").fetchone()[0]
except sqlite3.Error:
    sys.exit(1)
sys.exit(0 if n >= int(sys.argv[2]) else 1)
PY
}
