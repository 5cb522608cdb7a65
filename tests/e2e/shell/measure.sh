#!/usr/bin/env bash
# Measures the desktop program's start and its cost while it runs.
#
# Start: N launches (median) for an empty database and for five weeks of
# data ending today (or for the DATABASE given). Each launch prints the
# program's own start-up trace (--trace-start-up), read here as moments
# after the launch: process start, GTK up, database and tracker started,
# window and web view made, page requested (WebKit's processes running),
# the page's file read (page-file), its scripts running (page-scripts), the
# first bridge call, the first report answered, the first answer handed
# back, the page holding its settings and its report, the first figures
# laid out and their frame begun (page-rendered, page-frame), the page's word
# that they are painted (drawn), the day's total found through the
# accessibility tree (which waits for the rest of the page's layout) and
# every section loaded.
# Cost: memory of all its processes once loaded (PSS), with a long list
# shown and back on the first screen, CPU over 30 s each with the window
# visible and hidden, tracking and paused, and the headless tracker's memory.
# Usage: tests/e2e/shell/measure.sh BUILD_DIR [DATABASE] [N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
database=${2:-}
runs=${3:-5}
if [ "${ORVANTA_MEASURE:-}" != 1 ]; then
  exec env ORVANTA_MEASURE=1 NO_AT_BRIDGE=0 "$here/../../../scripts/with-desktop.sh" --new "$0" "$build" "$database" "$runs"
fi
unset NO_AT_BRIDGE

work=$(mktemp -d /tmp/orvanta-measure.XXXXXX)
pid=
tray_host=
finish() {
  [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null || true
  [ -z "$tray_host" ] || kill "$tray_host" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
app=$work/app
mkdir -p "$app"
touch "$app/portable"  # the data (and the given database) beside the program
cp "$build/orvanta" "$app/"
ln -s "$build/resources" "$app/resources"

descendants() {  # the process and all its descendants
  local all=("$1") i=0
  while [ $i -lt ${#all[@]} ]; do
    for c in $(cat /proc/"${all[$i]}"/task/*/children 2>/dev/null); do all+=("$c"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
pss_kb() { local t=0; for p in $(descendants "$1"); do t=$((t + $(awk '/^Pss:/{print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0))); done; echo $t; }
cpu_ticks() { local t=0; for p in $(descendants "$1"); do t=$((t + $(awk '{print $14 + $15}' /proc/$p/stat 2>/dev/null || echo 0))); done; echo $t; }
now_ms() { date +%s%3N; }

# A tray host, so closing the window hides it as on a desktop with a tray.
"$here/tray_host.py" "$work/tray-host" &
tray_host=$!
for _ in $(seq 100); do [ -e "$work/tray-host" ] && break; sleep 0.1; done
TITLE=$'\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627'  # the window's title
START_LABEL=$'\u0634\u0631\u0648\u0639 \u0631\u062f\u06cc\u0627\u0628\u06cc'  # the tray's "start tracking"
MONTH_TITLE=$'^[^ ]+ [\u06f0-\u06f9]+$'  # the period's title for a month: its name and year
TODAY_TITLE=$'^\u0627\u0645\u0631\u0648\u0632'  # the title for today: "today, ..."
STEPS=(main display core window page page-file page-scripts call report answered page-settings page-report
       page-rendered page-frame drawn screen loaded)

# Five weeks of 400 segments a day ending today, as the tracker writes them.
add_five_weeks() {
  sqlite3 "$app/orvanta.db" <<'SQL'
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 35 * 400 - 1)
INSERT INTO activities (process_name, window_title, category, started_at, duration_seconds)
SELECT CASE i % 5 WHEN 0 THEN 'code' WHEN 1 THEN 'firefox' WHEN 2 THEN 'terminal' WHEN 3 THEN 'slack' ELSE 'evince' END,
       'window ' || (i % 37),
       CASE i % 5 WHEN 0 THEN 'Work' WHEN 1 THEN 'Browsing' WHEN 2 THEN 'Work' WHEN 3 THEN 'Communication' ELSE 'Reading' END,
       strftime('%Y-%m-%dT%H:%M:%S', date('now', 'localtime', '-' || (34 - i / 400) || ' days'), '+8 hours',
                '+' || ((i % 400) * 60) || ' seconds'),
       30 + i % 29
FROM n;
SQL
}

# One launch: writes the moment of each step after the launch, in STEPS
# order, to $work/steps; the program goes on running ($pid).
launch() {
  local start out="$work/trace" steps
  : > "$out"
  start=$(now_ms)
  "$app/orvanta" --trace-start-up > "$out" 2>/dev/null &
  pid=$!
  "$here/desktop.py" text "$pid" period-total $'[\u06f0-\u06f9]|\u06a9\u0645\u062a\u0631' 60 >/dev/null
  echo "start-up screen $(now_ms)" > "$work/seen"
  # Every section has answered once the page writes its refresh time.
  "$here/desktop.py" text "$pid" today-date . 120 >/dev/null
  echo "start-up loaded $(now_ms)" >> "$work/seen"
  steps=()
  for s in "${STEPS[@]}"; do
    steps+=("$(cat "$out" "$work/seen" | awk -v s="$s" -v t0="$start" '$1 == "start-up" && $2 == s {t = $3 - t0; exit} END {print t == "" ? "-" : t}')")
  done
  echo "${steps[*]}" > "$work/steps"
}

# Ends the program and waits (at most 10 s) for WebKit's processes to be gone
# too: one still exiting would take the processors from the next launch.
stop_program() {
  local all end=$((SECONDS + 10)) p
  all=$(descendants "$pid")
  kill -TERM "$pid"; wait "$pid" || true
  pid=
  for p in $all; do
    while [ -e /proc/"$p" ] && [ $SECONDS -lt $end ]; do sleep 0.05; done
  done
}

median_of() {  # the median of the values on standard input
  grep -vx -- - | sort -n | awk '{a[NR]=$1} END {print NR ? a[int((NR+1)/2)] : "-"}'
}

# Launches N times and prints each step's median moment after the launch.
measure_start() {  # LABEL
  local label=$1 rows=() i
  for i in $(seq "$runs"); do
    launch
    rows+=("$(cat "$work/steps")")
    stop_program
  done
  echo "start-up, $label: median of $runs launches, ms after the launch"
  for i in "${!STEPS[@]}"; do
    printf '  %-13s %6s   (all: %s)\n' "${STEPS[$i]}" \
      "$(printf '%s\n' "${rows[@]}" | awk -v c=$((i + 1)) '{print $c}' | median_of)" \
      "$(printf '%s\n' "${rows[@]}" | awk -v c=$((i + 1)) '{printf "%s ", $c}')"
  done
}

# CPU of the program and its processes over 30 s: the page's refresh period,
# so each figure holds exactly one refresh. The sleep is the measuring
# window itself, not a wait for anything.
cpu_percent() {
  local hz a b
  hz=$(getconf CLK_TCK)
  a=$(cpu_ticks "$pid"); sleep 30; b=$(cpu_ticks "$pid")
  echo "scale=2; ($b - $a) * 100 / $hz / 30" | bc
}

# Waits until the processes have gone quiet (under 5 % of a core over a
# quarter second), at most 10 s: the web process frees its garbage a moment
# after the page has drawn.
settle() {
  local end=$((SECONDS + 10)) hz a
  hz=$(getconf CLK_TCK)
  while [ $SECONDS -lt $end ]; do
    a=$(cpu_ticks "$pid"); sleep 0.25
    [ $(( ($(cpu_ticks "$pid") - a) * 400 )) -lt $((hz * 5)) ] && break
  done
}

persian_digits() {  # NUMBER: its digits as the page writes them
  local digits=(۰ ۱ ۲ ۳ ۴ ۵ ۶ ۷ ۸ ۹) out= i
  for ((i = 0; i < ${#1}; i++)); do out+=${digits[${1:i:1}]}; done
  echo "$out"
}

# Presses a page control and waits until element ID shows text matching REGEX.
press_and_see() {  # CONTROL ID REGEX
  "$here/desktop.py" press "$pid" "$1"
  "$here/desktop.py" text "$pid" "$2" "$3" 30 >/dev/null
}

# Memory with a long list on the page and after going back: the month's
# sections, then today's 400 segments paged to the oldest (100 rows a page),
# then the day and the first page again.
measure_long_list() {
  local before with after page
  before=$(pss_kb "$pid")
  press_and_see kind-month period-title "$MONTH_TITLE"
  for page in 101 201 301; do press_and_see seg-older seg-count " $(persian_digits $page) "; done
  settle
  with=$(pss_kb "$pid")
  press_and_see kind-day period-title "$TODAY_TITLE"
  for page in 201 101 1; do press_and_see seg-newer seg-count " $(persian_digits $page) "; done
  settle
  after=$(pss_kb "$pid")
  echo "PSS with a long list shown: $((with / 1024)) MB; back on the first screen: $((after / 1024)) MB" \
    "($(( (after - before) * 100 / before )) % above before)"
}

# Memory and CPU of one running program: visible then hidden, each tracking
# then paused (the tray's tracking item).
measure_cost() {  # LONG_LIST (yes: the data holds today's 400 segments)
  launch
  settle
  echo "processes: $(for p in $(descendants "$pid"); do cat /proc/"$p"/comm; done | tr '\n' ' ')"
  echo "PSS once loaded: $(( $(pss_kb "$pid") / 1024 )) MB"
  [ "${1:-}" != yes ] || measure_long_list
  # The first 30 s hold the start's last work (the status dot's few breaths,
  # the first refresh compiling its scripts); the window's lasting cost is
  # what follows.
  echo "CPU visible, tracking, first 30 s: $(cpu_percent) %"
  echo "CPU visible, tracking: $(cpu_percent) %"
  "$here/desktop.py" click "$pid" 2
  "$here/desktop.py" menu "$pid" | grep -x "$START_LABEL" >/dev/null || { echo "tracking did not pause" >&2; exit 1; }
  echo "CPU visible, paused: $(cpu_percent) %"
  # Hidden once no visible window carries the title (at most 10 s).
  wmctrl -c "$TITLE"
  local end=$((SECONDS + 10))
  while xdotool search --onlyvisible --name "^$TITLE\$" >/dev/null 2>&1 && [ $SECONDS -lt $end ]; do sleep 0.1; done
  echo "CPU hidden, paused: $(cpu_percent) %"
  "$here/desktop.py" click "$pid" 2
  echo "CPU hidden, tracking: $(cpu_percent) %"
  stop_program
}

# The headless tracker's memory once it has sampled and saved its open
# segment a few times (one sample a second, a save every second) in front
# of a window of its own.
measure_tracker() {
  local dir=$work/tracker end=$((SECONDS + 30)) saves=0 window tracker
  mkdir -p "$dir"; touch "$dir/portable"
  cp "$build/orvanta-tracker" "$dir/"
  # A window to track: a terminal whose program waits for input until killed.
  xterm -T orvanta-measure -e cat 2>/dev/null & window=$!
  "$dir/orvanta-tracker" --interval 1 --checkpoint-interval 1 >/dev/null 2>&1 & tracker=$!
  # Each save writes the checkpoint anew; the one seen is taken away.
  while [ $saves -lt 5 ] && [ $SECONDS -lt $end ]; do
    if rm "$dir/tracker-checkpoint.json" 2>/dev/null; then saves=$((saves + 1)); else sleep 0.05; fi
  done
  echo "headless tracker: RSS $(awk '/^VmRSS/ {print $2}' /proc/$tracker/status) kB," \
    "PSS $(awk '/^Pss:/ {print $2}' /proc/$tracker/smaps_rollup) kB," \
    "of it private $(awk '/^Private_(Clean|Dirty):/ {t += $2} END {print t}' /proc/$tracker/smaps_rollup) kB"
  kill -TERM "$tracker" "$window"; wait "$tracker" "$window" 2>/dev/null || true
}

if [ -n "$database" ]; then
  cp "$database" "$app/orvanta.db"
  measure_start "the given database"
  measure_cost
else
  measure_start "empty database"
  add_five_weeks
  measure_start "five weeks of data"
  measure_cost yes
fi
measure_tracker
