#!/usr/bin/env bash
# The one-time move of earlier data, killed with SIGKILL at random moments:
# orvanta-tracker copied without the portable marker into a folder that holds
# an earlier run's data (a 64 MiB database among it), its XDG data folder on
# another file system (/dev/shm), so each file goes by copy, flush and rename.
# After every kill each file must be whole in one of the two folders; a last
# start completes the move, and the database opens with all its rows.
# Usage: tests/data_move_e2e.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: data_move_e2e.sh BUILD_DIR}" && pwd)
fail() { echo "data_move_e2e: FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../support/x11_helpers.sh"      # wait_until, ended
. "$(dirname "$0")/../support/tracker_helpers.sh"  # takes_term
[ -d /dev/shm ] || { echo "data_move_e2e: SKIPPED: no /dev/shm"; exit 0; }

scratch=$(mktemp -d /tmp/orvanta-move-e2e.XXXXXX)
xdg=$(mktemp -d /dev/shm/orvanta-move-e2e.XXXXXX)
tracker=
second=
cleanup() {
  [ -z "$tracker" ] || kill -KILL "$tracker" 2>/dev/null || true
  [ -z "$second" ] || kill -KILL "$second" 2>/dev/null || true
  rm -rf "$scratch" "$xdg"
}
trap cleanup EXIT
[ "$(stat -c %d "$scratch")" != "$(stat -c %d "$xdg")" ] || fail "/dev/shm is not a file system of its own here"

app=$scratch/app
data=$xdg/orvanta
mkdir -p "$app"
cp "$build/orvanta-tracker" "$app/"
cp -r "$build/resources" "$app/"
printf '{"poll_interval": 1}\n' >"$app/settings.json"
printf '{\n    "xlogo": "graphics"\n}\n' >"$app/categories.json"
printf 'earlier log\n' >"$app/orvanta.log"
python3 - "$app/orvanta.db" <<'EOF2'
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE history (id INTEGER PRIMARY KEY, payload BLOB)")
for i in range(64):
    db.execute("INSERT INTO history (payload) VALUES (?)", (os.urandom(1 << 20),))
db.commit()
EOF2
cp "$app/orvanta.db" "$scratch/earlier.db"
original=$(cd "$app" && sha256sum settings.json categories.json)
db_sum=$(sha256sum <"$app/orvanta.db" | cut -d' ' -f1)

# The database holds all 64 rows (the tracker may have added its tables).
db_whole() {
  python3 - "$1" <<'EOF2'
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
assert db.execute("SELECT count(*) FROM history").fetchone()[0] == 64
EOF2
}

# Every data file is whole in the program's folder or in the data folder:
# the database unchanged beside the program, or whole in the data folder
# (where the tracker starts using it once it has arrived).
check_nothing_lost() {
  if [ -f "$app/orvanta.db" ]; then
    [ "$(sha256sum <"$app/orvanta.db" | cut -d' ' -f1)" = "$db_sum" ] || fail "the earlier database changed (kill $1)"
  else
    db_whole "$data/orvanta.db" || fail "the moved database is damaged (kill $1)"
  fi
  while read -r sum name; do
    name=${name#\*}
    local ok=0
    for d in "$app" "$data"; do
      [ -f "$d/$name" ] && [ "$(sha256sum <"$d/$name" | cut -d' ' -f1)" = "$sum" ] && ok=1
    done
    [ $ok = 1 ] || fail "after a kill, $name is whole in neither folder (kill $1)"
  done <<<"$original"
  grep -q '^earlier log$' "$app/orvanta.log" "$data/orvanta.log" 2>/dev/null || fail "the earlier log was lost (kill $1)"
}

start() { env XDG_DATA_HOME="$xdg" HOME="$scratch" "$app/orvanta-tracker" >/dev/null 2>&1 & tracker=$!; }
kills=0
mid_move=0
for i in $(seq 8); do
  [ -f "$app/orvanta.db" ] || break
  start
  if [ $((i % 2)) = 1 ]; then
    # The moment the database's copy begins. The copy takes some 50 ms, so
    # the watch starts at once (a word list of counted tries is built first,
    # which took longer than the copy) and is bounded by the clock instead.
    end=$((SECONDS + 10))
    until compgen -G "$data/.orvanta.db.moving*" >/dev/null || ! kill -0 "$tracker" 2>/dev/null || [ $SECONDS -ge $end ]; do :; done
  else
    sleep "0.$((RANDOM % 10))$((RANDOM % 10))"
  fi
  kill -KILL "$tracker" 2>/dev/null || true
  wait "$tracker" 2>/dev/null || true
  tracker=
  kills=$((kills + 1))
  ls -a "$data" 2>/dev/null | grep -q '\.moving' && mid_move=$((mid_move + 1))
  check_nothing_lost "$i"
done
echo "killed $kills times, $mid_move of them during the database's copy"
# Where a kill lands depends on the machine's speed; every state a kill can
# leave is also built step by step in the data-folder unit tests, so a run
# whose kills all missed the copy still checks the rest.
[ $mid_move -ge 1 ] || echo "data_move_e2e: note: no kill landed during the database's copy on this run"

# A last start completes the move; the tracker then runs on the moved data.
# The move's INFO line is written once every file has arrived, so a kill
# between the last file's arrival and that line leaves no line, and a start
# that finds nothing left to move writes none: the line is owed only when
# this start still has files to move.
left=0
for f in settings.json categories.json orvanta.db orvanta.log tracker-checkpoint.json; do
  [ ! -e "$app/$f" ] || left=1
done
# The tracker has prepared its tables in the moved database.
has_tables() {
  python3 -c 'import sqlite3, sys
sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True).execute("SELECT count(*) FROM activities")' \
    "$data/orvanta.db" 2>/dev/null
}
start
end=$((SECONDS + 60))
until [ ! -e "$app/orvanta.db" ] && { [ $left = 0 ] || grep -q INFO "$data/orvanta.log" 2>/dev/null; } && has_tables; do
  [ $SECONDS -lt $end ] || fail "the last start did not complete the move and prepare the database within 60 s"
  sleep 0.1
done
# Everything may have been moved by the killed starts already: this start
# must have got as far as handling SIGTERM, not merely have begun.
wait_until 30 takes_term "$tracker" || fail "the last start never came to handle SIGTERM"
kill -TERM "$tracker"
ended 30 "$tracker" || fail "the tracker ended with status $? after the move"
tracker=
for f in settings.json categories.json orvanta.db orvanta.log tracker-checkpoint.json; do
  [ ! -e "$app/$f" ] || fail "$f is still beside the program"
done
ls -a "$data" | grep -q '\.moving' && fail "a temporary copy was left in $data"
[ "$(cd "$data" && sha256sum settings.json categories.json | cut -d' ' -f1)" = \
  "$(cut -d' ' -f1 <<<"$original")" ] || fail "settings or rules changed in the move"
head -1 "$data/orvanta.log" | grep -qx 'earlier log' || fail "the earlier log does not open the moved log"
infos=$(grep -c ' \[INFO\] ' "$data/orvanta.log" || true)
[ "$infos" -le 1 ] || fail "the move was reported more than once: $(cat "$data/orvanta.log")"
[ $left = 0 ] || [ "$infos" = 1 ] || fail "the last start moved files and did not say so: $(cat "$data/orvanta.log")"
db_whole "$data/orvanta.db" || fail "the moved database is damaged"

# Two starts at once: the second begins while the first copies the database,
# and the first is killed 0.05 to 1 s later (or, every third round, left to
# finish). Whatever happens, the history is whole in one of the two folders,
# and the start left running completes the move onto a sound database.
for round in 1 2 3 4 5 6; do
  rm -rf "$data"
  mkdir -p "$app"
  printf '{"poll_interval": 1}\n' >"$app/settings.json"
  printf 'earlier log\n' >"$app/orvanta.log"
  cp "$scratch/earlier.db" "$app/orvanta.db"
  start
  end=$((SECONDS + 10))
  until compgen -G "$data/.orvanta.db.moving*" >/dev/null || ! kill -0 "$tracker" 2>/dev/null || [ $SECONDS -ge $end ]; do :; done
  env XDG_DATA_HOME="$xdg" HOME="$scratch" "$app/orvanta-tracker" >"$scratch/second.out" 2>&1 &
  second=$!
  if [ $((round % 3)) != 0 ]; then
    sleep "0.$((RANDOM % 9 + 1))$((RANDOM % 10))"
    kill -KILL "$tracker" 2>/dev/null || true
  fi
  # The start still running completes the move and opens the moved database.
  # A second start that comes after the first has moved everything finds it
  # recording and ends; when the first is then killed, a later start (as the
  # user's next one would) takes over.
  end=$((SECONDS + 60))
  until [ ! -e "$app/orvanta.db" ] && has_tables; do
    [ $SECONDS -lt $end ] || fail "two starts did not complete the move within 60 s (round $round)"
    if ! kill -0 "$tracker" 2>/dev/null && ! kill -0 "$second" 2>/dev/null; then
      grep -q "already recording" "$scratch/second.out" ||
        fail "the second start ended: $(cat "$scratch/second.out") (round $round)"
      env XDG_DATA_HOME="$xdg" HOME="$scratch" "$app/orvanta-tracker" >>"$scratch/second.out" 2>&1 &
      second=$!
    fi
    sleep 0.1
  done
  kill -TERM "$tracker" "$second" 2>/dev/null || true
  ended 30 "$tracker" || [ $? != 124 ] || fail "a tracker did not end on SIGTERM"
  ended 30 "$second" || [ $? != 124 ] || fail "the second tracker did not end on SIGTERM"
  tracker= second=
  db_whole "$data/orvanta.db" || fail "two starts damaged the moved database (round $round)"
  ! grep -q malformed "$data/orvanta.log" "$scratch/second.out" || fail "a start found the database malformed (round $round)"
  ls -a "$data" | grep -q '\.moving' && fail "a temporary copy was left in $data (round $round)"
done
echo "data_move_e2e: all checks passed"
