#!/usr/bin/env bash
# Two computers sharing their history through folders that two real
# Syncthing instances keep in step (tests/support/syncthing_pair.sh): data
# folders A and B, each an orvanta-bridge-server copy serving the real
# bridge on loopback, A's also holding an orvanta-tracker that records real
# windows under the private desktop. Checked through the bridge, as the
# dashboard reads it:
#   - pairing: B joins with A's code, and a wrong code is refused;
#   - segments the tracker records on A, shared by its own worker when it
#     ends, show on B's dashboard under A's id with every computer shown,
#     and not with this computer only;
#   - a category changed on A reaches B;
#   - a segment deleted on A while B's Syncthing is stopped is gone on B
#     once it runs again, with no conflict copy and no problem reported;
#   - a CSV imported on B reaches A, whose report counts the moment both
#     computers hold once.
# Every wait is on a condition with a time limit; each step prints the
# seconds since the start, so a run cut by CTest's limit shows where it was.
# Usage: tests/e2e/sync_e2e.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: sync_e2e.sh BUILD_DIR}" && pwd)
if [ "${ORVANTA_SYNC_E2E:-}" != 1 ]; then
  # A desktop of its own: other tests must not take the focus away.
  exec env ORVANTA_SYNC_E2E=1 "$here/../../scripts/with-desktop.sh" --new "$here/sync_e2e.sh" "$build"
fi

step() { echo "sync_e2e: +${SECONDS}s $*"; }
. "$here/../support/e2e_common.sh" sync-e2e
. "$here/../support/syncthing_pair.sh"

# Folders with spaces and Persian letters in their names: every path is
# passed whole, to the programs, the bridge and Syncthing alike.
declare -A data=([A]="$scratch/orvanta A" [B]="$scratch/اوروانتا B")
SA="$scratch/sync A"
SB="$scratch/همگام B"

fail() {
  echo "sync_e2e: FAIL at +${SECONDS}s: $*" >&2
  local log
  for log in "$scratch"/*.log "${data[A]}/orvanta.log" "${data[B]}/orvanta.log"; do
    [ -s "$log" ] && { echo "--- $log, last lines:" >&2; tail -n 15 "$log" >&2; }
  done
  st_report
  exit 1
}

# --- The programs: their pids, each with its start time ------------------------
declare -A pid=() pid_start=() port=() key=()
tracker='' tracker_start=''
runs() { [ -n "$1" ] && [ "$(start_time_of "$1" 2>/dev/null)" = "$2" ]; }
# end_started PID START: ends that process if it still runs (SIGTERM, then
# SIGKILL after 10 s).
end_started() {
  runs "$1" "$2" || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait_until 10 process_gone "$1" || kill -KILL "$1" 2>/dev/null || true
}
sync_cleanup() {
  end_started "$tracker" "$tracker_start"
  end_started "${pid[A]:-}" "${pid_start[A]:-}"
  end_started "${pid[B]:-}" "${pid_start[B]:-}"
  st_pair_stop
  e2e_cleanup   # the windows, then the scratch folder
}
trap sync_cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# start_server SIDE: starts that side's bridge server and waits for its
# "listening on PORT key SECRET" line. It gets SIGTERM if this shell dies
# (so it still writes its last changes), and keeps its data in its folder.
listening() { grep -q '^listening on [0-9]* key [0-9a-f]*$' "$scratch/server-$1.out"; }
start_server() {
  local s=$1 line
  : >"$scratch/server-$s.out"
  setpriv --pdeathsig TERM -- "${data[$s]}/orvanta-bridge-server" 0 \
    --service-url http://127.0.0.1:9/api/v1/chat/completions \
    >"$scratch/server-$s.out" 2>>"$scratch/server-$s.log" &
  pid[$s]=$!
  pid_start[$s]=$(start_time_of "${pid[$s]}") || pid_start[$s]=ended
  wait_until 60 listening "$s" || fail "the bridge server of $s did not start"
  line=$(cat "$scratch/server-$s.out")
  port[$s]=$(echo "$line" | cut -d' ' -f3)
  key[$s]=$(echo "$line" | cut -d' ' -f5)
}
# stop_server SIDE: SIGTERM; it must end at once, with status 0.
stop_server() {
  local s=$1 status=0
  kill -TERM "${pid[$s]}"
  ended 30 "${pid[$s]}" || status=$?
  [ "$status" != 124 ] || fail "the bridge server of $s did not end within 30 s of SIGTERM"
  pid[$s]=''
  [ "$status" = 0 ] || fail "the bridge server of $s ended with status $status after SIGTERM"
}

# bridge SIDE METHOD [ARGS-JSON]: one call of that side's bridge, as the
# page makes it (the secret as a cookie); prints the JSON answer.
bridge() {
  curl -sS --fail-with-body --noproxy '*' --max-time 30 \
    -H "Cookie: orvanta_key=${key[$1]}" -H 'Content-Type: application/json' \
    --data-binary "${3:-[]}" "http://127.0.0.1:${port[$1]}/api/$2"
}
# call SIDE METHOD [ARGS-JSON]: the same, failing the test when the call
# fails; the answer is left in $answer. ok: and unless its status is
# "success". The answers are compact JSON, so a top-level member is found by
# its text (a Python per call would cost a second each on a busy machine).
call() { answer=$(bridge "$@" 2>&1) || fail "$1: $2 failed: $answer"; }
ok() {
  call "$@"
  [[ $answer == *'"status":"success"'* ]] || fail "$1: $2 answered $answer"
}
# member NAME: the first member NAME of $answer that is a text or a number.
member() {
  local re="\"$1\":(\"([^\"]*)\"|(-?[0-9]+))"
  [[ $answer =~ $re ]] || fail "no $1 in $answer"
  echo "${BASH_REMATCH[2]}${BASH_REMATCH[3]}"
}
# this_id: the device id of $answer, an answer of get_sync_state.
this_id() {
  [[ $answer =~ \"this_device\":\{\"id\":\"([0-9a-f]{32})\" ]] || fail "no device id in $answer"
  echo "${BASH_REMATCH[1]}"
}
# jstr TEXT: TEXT as a JSON string (the texts here hold no control characters).
jstr() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}

# The checks of one computer's dashboard (VIEWER) against what another
# (SOURCE) holds, read from both bridges: SOURCE's own segments are its
# segment page around today (yesterday to tomorrow: a run may cross
# midnight).
#   shows: with every computer shown, VIEWER's timelines of those days hold
#     exactly SOURCE's segments under SOURCE's id, and VIEWER's devices list
#     SOURCE's id with its name and segment count. Prints what differs.
#   views: that, plus VIEWER's period report (every moment counted once
#     across computers), no sharing problem anywhere, and with this
#     computer only shown, no row of another computer and only VIEWER's own
#     time.
cat >"$scratch/check.py" <<'PY'
import collections, datetime, json, sys, urllib.request

what, vport, vkey, sport, skey = sys.argv[1:6]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def api(port, key, method, *args):
    request = urllib.request.Request(
        "http://127.0.0.1:%s/api/%s" % (port, method), data=json.dumps(args).encode(),
        headers={"Cookie": "orvanta_key=" + key, "Content-Type": "application/json"})
    with opener.open(request, timeout=30) as answer:
        return json.load(answer)


def viewer(method, *args):
    return api(vport, vkey, method, *args)


def source(method, *args):
    return api(sport, skey, method, *args)


def unmet(message):
    print(message)
    sys.exit(1)


def own(call):
    today = datetime.date.today()
    day = datetime.timedelta(days=1)
    return call("get_segment_page", str(today - day), str(today + day), 0, 500)["segments"]


def content(row):
    return tuple(row[k] for k in ("process_name", "window_title", "category", "started_at", "duration_seconds"))


def counted_once(rows):
    """Each day's union of the rows' time, in whole seconds, added up."""
    by_day = collections.defaultdict(list)
    for r in rows:
        start = datetime.datetime.fromisoformat(r["started_at"])
        by_day[r["started_at"][:10]].append((start, start + datetime.timedelta(seconds=r["duration_seconds"])))
    total = 0
    for spans in by_day.values():
        covered, until = datetime.timedelta(), None
        for start, end in sorted(spans):
            if until is None or end > until:
                covered += end - (start if until is None else max(start, until))
                until = end
        total += int(covered.total_seconds())
    return total


state = source("get_sync_state")
sid, sname = state["this_device"]["id"], state["this_device"]["name"]
theirs = own(source)
if not theirs:
    unmet("the source computer has no segments")
days = sorted({r["started_at"][:10] for r in theirs})
viewer("set_device_view", "all")
timeline = [row for d in days for row in viewer("get_day_timeline", d)]
shown = sorted(content(r) for r in timeline if r.get("device") == sid)
want = sorted(content(r) for r in theirs)
if shown != want:
    unmet("the viewer shows under %s:\n  %s\nwhile the source holds:\n  %s"
          % (sid, "\n  ".join(map(str, shown)) or "nothing", "\n  ".join(map(str, want))))
sync = viewer("get_sync_state")
devices = {d["id"]: d for d in sync["devices"]}
if sid not in devices or (devices[sid]["name"], devices[sid]["segments"]) != (sname, len(theirs)):
    unmet("the viewer's devices do not list %s (%s) with %d segments: %s" % (sid, sname, len(theirs), sync["devices"]))
if what == "shows":
    sys.exit(0)

mine = [r for r in own(viewer) if r["started_at"][:10] in days]
if sorted(content(r) for r in timeline if "device" not in r) != sorted(content(r) for r in mine):
    unmet("with every computer shown, the viewer's own rows differ from its segments: %s" % timeline)
if any(r.get("device") not in (None, sid) for r in timeline):
    unmet("rows of an unknown computer: %s" % timeline)
report = viewer("get_period_report", days[0], days[-1])
total = sum(r["duration_seconds"] for r in mine + theirs)
once = counted_once(mine + theirs)
if (report["total_seconds"], report["counted_once_seconds"]) != (total, once):
    unmet("every computer's report: total %s, counted once %s; expected %s and %s"
          % (report["total_seconds"], report["counted_once_seconds"], total, once))
problems = sync["problems"] + [p for d in sync["devices"] for p in d["problems"]]
if problems or sync["clashed"] or not sync["running"]:
    unmet("the viewer's sharing reports problems: %s" % sync)

viewer("set_device_view", "this")
timeline = [row for d in days for row in viewer("get_day_timeline", d)]
report = viewer("get_period_report", days[0], days[-1])
viewer("set_device_view", "all")
if sorted(map(content, timeline)) != sorted(map(content, mine)) or any("device" in r for r in timeline):
    unmet("with this computer only, the viewer shows: %s" % timeline)
own_total = sum(r["duration_seconds"] for r in mine)
if (report["total_seconds"], report["counted_once_seconds"]) != (own_total, own_total):
    unmet("this computer's report: total %s, counted once %s; expected %s"
          % (report["total_seconds"], report["counted_once_seconds"], own_total))
print("%s of %s shown, total %d s, counted once %d s" % (len(theirs), sname, total, once))
PY
check() {  # WHAT VIEWER SOURCE
  python3 "$scratch/check.py" "$1" "${port[$2]}" "${key[$2]}" "${port[$3]}" "${key[$3]}"
}
noting() { check "$@" >"$scratch/unmet"; }
# shown_on VIEWER SOURCE: asks VIEWER to sync once, then waits until its
# dashboard shows SOURCE's segments as SOURCE holds them now.
shown_on() {
  ok "$1" sync_now
  wait_until 60 noting shows "$1" "$2" ||
    fail "$1 does not show what $2 holds after 60 s: $(cat "$scratch/unmet")"
  check views "$1" "$2" || fail "the dashboard of $1 is wrong"
}

# Change files a computer has written into its own folder of a sync folder.
changes_in() { find "$1" -maxdepth 1 -name '*.changes' | wc -l; }
more_changes() { [ "$(changes_in "$1")" -gt "$2" ]; }
# The manifest, written last, names the newest change file: a write is done.
manifest_current() { grep -q "\"last_seq\":$(changes_in "$1")[,}]" "$1/manifest.json"; }
# written_by SIDE FOLDER COUNT: waits until SIDE's worker has written
# another change file into its FOLDER (COUNT were there before) and the
# manifest naming it; nothing of SIDE's is waiting then.
written_by() {
  wait_until 60 more_changes "$2" "$3" || fail "$1 wrote no change file into $2 within 60 s"
  wait_until 30 manifest_current "$2" || fail "$1's manifest does not name its newest change file: $(ls "$2")"
  call "$1" get_sync_state
  [[ $answer =~ \"waiting\":0[,}] ]] || fail "$1 still has changes waiting after its write: $answer"
}
# arrived FOLDER OTHER: waits until every file of a computer's FOLDER is in
# OTHER (the same computer's folder in the other sync folder), byte for byte.
arrived() {
  local f
  for f in "$1"/*; do
    st_wait_file "$2/${f##*/}" 60 "$f" || fail "${f##*/} did not reach $2"
  done
}

# The days the segments of this run fall on, as the checks read them.
around="\"$(date -d yesterday +%F)\", \"$(date -d tomorrow +%F)\""

# --- Two computers, two folders, one Syncthing pair -----------------------------
step "starting Syncthing and both bridge servers"
for s in A B; do
  mkdir -p "${data[$s]}"
  cp "$build/orvanta-bridge-server" "${data[$s]}/"
  cp -r "$build/resources" "${data[$s]}/resources"
done
# A's tracker keeps its data beside itself, in the same folder as A's server.
touch "${data[A]}/portable"
cp "$build/orvanta-tracker" "${data[A]}/"
printf '{\n    "xterm": "ترمینال",\n    "xlogo": "گرافیک"\n}\n' >"${data[A]}/categories.json"
st_pair_start "$scratch/syncthing" "$SA" "$SB" || fail "the Syncthing pair did not start"
start_server A
start_server B

step "pairing"
ok A set_device_name '["رایانهٔ الف"]'
ok A enable_sync "[$(jstr "$SA"), null]"
code=$(member pairing_code)
A_ID=$(this_id)
own_a="$SA/devices/$A_ID"
# B joins a folder where A's manifest has arrived: the code is checked
# against it, and a well-formed code of another key is refused.
wait_until 30 test -f "$own_a/manifest.json" || fail "A wrote no manifest into its sync folder"
st_wait_file "$SB/devices/$A_ID/manifest.json" 60 "$own_a/manifest.json" || fail "A's manifest did not reach B's folder"
ok B set_device_name '["رایانهٔ ب"]'
if [ "${code:0:1}" = 0 ]; then wrong=1${code:1}; else wrong=0${code:1}; fi
call B enable_sync "[$(jstr "$SB"), \"$wrong\"]"
[[ $answer == *'"status":"error"'* ]] || fail "B took a wrong pairing code: $answer"
ok B enable_sync "[$(jstr "$SB"), \"$code\"]"
B_ID=$(this_id)
own_b="$SB/devices/$B_ID"
[ "$A_ID" != "$B_ID" ] || fail "A and B have one device id"

# --- Recording on A ---------------------------------------------------------------
# A's server ends first: the tracker's own worker then shares the folder
# (one process per data folder does), and writes what it recorded when it
# ends.
step "recording on A"
stop_server A
TERM_TITLE="یادداشت‌ها - ویرایش"
# The terminal waits on its own input (cat), so it stays open until ended.
xterm -T "$TERM_TITLE" -name e2e-term -e cat 2>/dev/null &
xlogo -name e2e-logo -title "Logo window" &
term=$(window_of e2e-term) || fail "xterm did not appear"
logo=$(window_of e2e-logo) || fail "xlogo did not appear"
activate "$term"
setpriv --pdeathsig TERM -- "${data[A]}/orvanta-tracker" "${FAST_TRACKER[@]}" >>"$scratch/tracker.log" 2>&1 &
tracker=$!
tracker_start=$(start_time_of "$tracker") || tracker_start=ended
wait_until 60 open_segment "${data[A]}" "$TERM_TITLE" 2 || fail "the tracker did not record the terminal"
activate "$logo"
wait_until 30 open_segment "${data[A]}" "Logo window" 2 || fail "the tracker did not follow the focus to xlogo"
activate "$term"
wait_until 30 open_segment "${data[A]}" "$TERM_TITLE" 2 || fail "the tracker did not follow the focus back to xterm"
kill -TERM "$tracker"
status=0
ended 30 "$tracker" || status=$?
tracker=''
[ "$status" = 0 ] || fail "orvanta-tracker ended with status $status after SIGTERM"
# Written by the tracker as it ended, before anything else ran on A.
[ "$(changes_in "$own_a")" -gt 0 ] && manifest_current "$own_a" ||
  fail "orvanta-tracker did not write its changes as it ended: $(ls "$own_a")"
start_server A

step "A's segments reach B"
arrived "$own_a" "$SB/devices/$A_ID"
shown_on B A
# A's segments, newest first: id, program, start and length.
call A get_segment_page "[$around, 0, 500]"
mapfile -t segments < <(python3 -c 'import json, sys
for s in json.loads(sys.argv[1])["segments"]:
    print(s["id"], s["process_name"], s["started_at"], s["duration_seconds"])' "$answer")
printf '  %s\n' "${segments[@]}"
[ "$(printf '%s\n' "${segments[@]}" | cut -d' ' -f2 | tr '\n' ' ')" = "xterm xlogo xterm " ] ||
  fail "A did not record xterm, xlogo, xterm: $answer"
read -r last_term _ last_start last_seconds <<<"${segments[0]}"
read -r logo_segment _ <<<"${segments[1]}"
read -r first_term _ <<<"${segments[2]}"

# --- A correction on A ------------------------------------------------------------
step "a category changed on A reaches B"
before=$(changes_in "$own_a")
ok A set_segment_category "[$first_term, \"بازبینی‌شده\"]"
[ "$(member segments)" = 1 ] || fail "the correction answered $answer"
ok A sync_now
written_by A "$own_a" "$before"
arrived "$own_a" "$SB/devices/$A_ID"
shown_on B A

# --- B's Syncthing stopped while A deletes ----------------------------------------
step "a deletion on A while B's Syncthing is stopped"
st_stop B || fail "B's Syncthing did not stop cleanly"
before=$(changes_in "$own_a")
ok A delete_segment "[$logo_segment]"
ok A sync_now
written_by A "$own_a" "$before"
[ "$(changes_in "$SB/devices/$A_ID")" = "$before" ] || fail "a file reached B while its Syncthing was stopped"
st_start B || fail "B's Syncthing did not start again"
st_wait_in_sync 90 || fail "the folders did not settle in sync after B's Syncthing started again"
arrived "$own_a" "$SB/devices/$A_ID"
shown_on B A

# --- B's own change reaches A -----------------------------------------------------
# An Orvanta CSV imported on B, over the same moments as A's newest xterm
# segment: A's report with every computer counts them once.
step "an import on B reaches A"
csv="$scratch/از ب.csv"
printf 'process_name,window_title,category,started_at,duration_seconds\r\n%s\r\n' \
  "e2e-import,وارد شده در ب,کار,$last_start,$last_seconds" >"$csv"
before=$(changes_in "$own_b")
call B import_history "[$(jstr "$csv"), true]"
[ "$(member segments)" = 1 ] || fail "the import on B stored: $answer"
ok B sync_now
written_by B "$own_b" "$before"
arrived "$own_b" "$SA/devices/$B_ID"
shown_on A B
check views B A || fail "B's dashboard changed after the import"

# --- Both folders settled, everything ends cleanly --------------------------------
step "stopping"
st_wait_in_sync 60 || fail "the folders did not settle in sync at the end"
# The files each folder holds, without Syncthing's marker folder.
files() { (cd "$1" && find . -path ./.stfolder -prune -o -type f -print | sort); }
diff <(files "$SA") <(files "$SB") >&2 || fail "the sync folders hold different files"
conflicts=$(st_conflicts)
[ -z "$conflicts" ] || fail "conflict copies appeared: $conflicts"
stop_server A
stop_server B
st_pair_stop
left=$(st_leftovers)
[ -z "$left" ] || fail "Syncthing still runs after the pair was stopped: $left"
step "all checks passed"
