# Sourced by the tests that need two computers syncing a folder: two real
# Syncthing instances, A and B, each syncing one folder of a pair, reachable
# only from each other. Both run inside a private network namespace that has
# nothing but loopback, so discovery, relays, NAT, upgrade and reporting
# traffic cannot leave the test; the folders stay ordinary folders that
# programs outside the namespace write into.
#
#   . tests/support/syncthing_pair.sh
#   trap st_pair_stop EXIT
#   st_pair_start "$work" "$work/a" "$work/b" || fail ...
#   st_wait_connected 60 || fail ...
#   echo hi >"$work/a/x"; st_wait_file "$work/b/x" 60 "$work/a/x" || fail ...
#
# Call the functions from the test's own shell, not from a subshell or
# $(...): the instances are its children (their status is waited for, and
# they are killed when that shell ends). Needs root, or else unprivileged
# user namespaces; python3, curl, iproute2, util-linux and syncthing (see
# scripts/install-deps.sh). Every wait polls until a deadline; on a timeout
# it prints the condition that was not met and the end of both logs, and
# returns 1 so the caller can fail.

declare -F wait_until >/dev/null || . "$(dirname "${BASH_SOURCE[0]}")/x11_helpers.sh"

ST_FOLDER=orvanta-pair   # the id of the one folder both instances share
declare -gA ST_HOME=() ST_DIR=() ST_ID=() ST_KEY=() ST_PID=() ST_PID_START=()
# Fixed ports are safe: nothing else runs in the namespace.
declare -gA ST_PORT=([A]=22001 [B]=22002) ST_GUI=([A]=8385 [B]=8386)
ST_WORK='' ST_NS_PID='' ST_NS_PID_START='' ST_NS_FD=''
ST_NS_ENTER=()   # the command prefix that runs a program in the namespace
ST_STARTED=()    # "pid starttime" of everything started, for st_leftovers

# _st_started_at PID: the start time of that process (field 22 of its stat),
# which tells it from a later process given the same pid.
_st_started_at() {
  local stat fields
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The fields after the command name, which may hold spaces.
  read -ra fields <<<"${stat##*) }"
  echo "${fields[19]}"
}
# _st_running PID STARTTIME: succeeds while that very process runs.
_st_running() {
  [ -n "$1" ] && [ "$(_st_started_at "$1" 2>/dev/null)" = "$2" ]
}
_st_side() {
  case "$1" in A | B) ;; *) echo "syncthing_pair: no instance '$1' (A or B)" >&2; return 2 ;; esac
}

# st_report: prints, to stderr, the end of both instances' logs.
st_report() {
  local s
  for s in A B; do
    [ -n "${ST_HOME[$s]:-}" ] || continue
    echo "--- syncthing $s log ($ST_WORK/$s/log), last lines:" >&2
    tail -n 20 "${ST_HOME[$s]}/log" >&2 2>/dev/null || echo "(no log)" >&2
  done
}
_st_timeout() {
  echo "syncthing_pair: timed out after $1 s: $2" >&2
  st_report
  return 1
}

# st_pair_start WORK FOLDER_A FOLDER_B: creates the namespace, two Syncthing
# homes WORK/A and WORK/B sharing FOLDER_A (on A) and FOLDER_B (on B) as one
# folder, and starts both. Returns once both REST APIs answer; connecting
# and the first exchange happen afterwards (st_wait_connected). The folders
# are created when missing; existing ones keep their owner and mode, so a
# caller whose programs run as another user prepares them first.
st_pair_start() {
  local work=$1 s line
  [ -z "$ST_NS_PID" ] || { echo "syncthing_pair: already started" >&2; return 1; }
  mkdir -p "$work" "$2" "$3" || return 1
  ST_WORK=$(cd "$work" && pwd)
  ST_DIR[A]=$(cd "$2" && pwd)
  ST_DIR[B]=$(cd "$3" && pwd)
  ST_HOME[A]=$ST_WORK/A
  ST_HOME[B]=$ST_WORK/B
  ST_STARTED=()

  # The namespace lives as long as its holder: a process that brings lo up
  # and then reads its stdin, the write end of a pipe this shell keeps. It
  # ends when that end is closed or when killed (st_pair_stop does both: a
  # program started meanwhile may have inherited the write end), and gets
  # SIGKILL if this shell ends first. As root a network namespace alone;
  # otherwise inside a user namespace of our own where we are root.
  local unshare=(unshare --net) ready=$ST_WORK/namespace-ready
  ST_NS_ENTER=(nsenter --net)
  if [ "$(id -u)" != 0 ]; then
    unshare=(unshare --map-root-user --net)
    ST_NS_ENTER=(nsenter --user --net --preserve-credentials)
  fi
  rm -f "$ready"
  exec {ST_NS_FD}> >(exec setpriv --pdeathsig KILL -- "${unshare[@]}" -- sh -c 'ip link set lo up && : >"$1" && exec cat >/dev/null' \
    holder "$ready" 2>"$ST_WORK/namespace.log")
  ST_NS_PID=$!
  ST_NS_PID_START=$(_st_started_at "$ST_NS_PID") || ST_NS_PID_START=ended
  ST_STARTED+=("$ST_NS_PID $ST_NS_PID_START")
  ST_NS_ENTER+=(--target "$ST_NS_PID")
  if ! wait_until 10 test -e "$ready"; then
    echo "syncthing_pair: the network namespace did not come up: $(cat "$ST_WORK/namespace.log" 2>/dev/null)" >&2
    st_pair_stop
    return 1
  fi

  for s in A B; do
    rm -rf "${ST_HOME[$s]}"
    if ! syncthing generate --home="${ST_HOME[$s]}" --no-default-folder >"$ST_WORK/generate-$s.log" 2>&1; then
      echo "syncthing_pair: syncthing generate failed for $s:" >&2
      cat "$ST_WORK/generate-$s.log" >&2
      st_pair_stop
      return 1
    fi
    mkdir -p "${ST_DIR[$s]}/.stfolder"   # the marker Syncthing wants in a folder root
  done
  # Prints "SIDE DEVICE-ID API-KEY" for each.
  while read -r s line; do
    ST_ID[$s]=${line% *}
    ST_KEY[$s]=${line#* }
  done < <(_st_configure)
  if [ -z "${ST_KEY[A]:-}" ] || [ -z "${ST_KEY[B]:-}" ]; then
    echo "syncthing_pair: could not configure the instances" >&2
    st_pair_stop
    return 1
  fi
  # Both start at once; each spends a second or two on start-up work.
  if ! { _st_launch A && _st_launch B && _st_wait_api A && _st_wait_api B; }; then
    st_pair_stop
    return 1
  fi
}

# Edits both generated config.xml files: listens on loopback only, every
# outside service off, the GUI/REST API on loopback with the generated key,
# the other instance known at its fixed address, and the shared folder
# (copied from the config's own defaults, so every setting is present). A
# short rescan interval keeps syncing going where the file watcher misses a
# change; the watcher's short delay makes most changes travel at once.
_st_configure() {
  python3 - "$ST_FOLDER" \
    A "${ST_HOME[A]}" "${ST_DIR[A]}" "${ST_PORT[A]}" "${ST_GUI[A]}" \
    B "${ST_HOME[B]}" "${ST_DIR[B]}" "${ST_PORT[B]}" "${ST_GUI[B]}" <<'PY'
import copy, sys, xml.etree.ElementTree as ET

folder_id = sys.argv[1]
sides = [dict(zip(("name", "home", "path", "port", "gui"), sys.argv[i:i + 5])) for i in (2, 7)]
for s in sides:
    s["tree"] = ET.parse(s["home"] + "/config.xml")
    s["id"] = s["tree"].getroot().find("device").get("id")

def put(parent, tag, value):
    for el in parent.findall(tag):
        parent.remove(el)
    ET.SubElement(parent, tag).text = value

for me, peer in ((sides[0], sides[1]), (sides[1], sides[0])):
    root = me["tree"].getroot()
    opts = root.find("options")
    put(opts, "listenAddress", "tcp://127.0.0.1:" + me["port"])
    for tag in ("globalAnnounceEnabled", "localAnnounceEnabled", "relaysEnabled", "natEnabled",
                "crashReportingEnabled", "startBrowser", "announceLANAddresses", "setLowPriority"):
        put(opts, tag, "false")
    for tag in ("globalAnnounceServer", "stunServer"):
        put(opts, tag, "")
    put(opts, "urAccepted", "-1")
    put(opts, "autoUpgradeIntervalH", "0")
    put(opts, "stunKeepaliveStartS", "0")
    put(opts, "reconnectionIntervalS", "2")  # redial a restarted peer within seconds
    gui = root.find("gui")
    gui.set("enabled", "true")
    gui.set("tls", "false")
    put(gui, "address", "127.0.0.1:" + me["gui"])

    own = root.find("device")
    own.set("name", me["name"])
    other = copy.deepcopy(root.find("defaults/device"))
    other.set("id", peer["id"])
    other.set("name", peer["name"])
    put(other, "address", "tcp://127.0.0.1:" + peer["port"])
    root.insert(list(root).index(own) + 1, other)

    folder = copy.deepcopy(root.find("defaults/folder"))
    folder.attrib.update({"id": folder_id, "label": folder_id, "path": me["path"],
                          "type": "sendreceive", "rescanIntervalS": "5",
                          "fsWatcherEnabled": "true", "fsWatcherDelayS": "1"})
    member = folder.find("device")           # the defaults list this device
    member.set("id", me["id"])
    peer_member = copy.deepcopy(member)
    peer_member.set("id", peer["id"])
    folder.insert(list(folder).index(member) + 1, peer_member)
    root.insert(0, folder)

    me["tree"].write(me["home"] + "/config.xml", encoding="utf-8")
    print(me["name"], me["id"], root.find("gui/apikey").text)
PY
}

# st_start A|B: starts that instance in the namespace (again, after st_stop,
# with the same home) and waits up to 60 s for its REST API to answer.
st_start() {
  _st_side "$1" || return
  _st_launch "$1" && _st_wait_api "$1"
}

# Starts one instance in the background. Syncthing 1.19 puts a monitor
# process in front of itself even with --no-restart; STMONITORED makes it
# run as the one process, so the pid held here is Syncthing's own, signals
# reach it directly, and it gets SIGKILL if this shell ends without stopping
# it. STHASHING names the hashing code, which spares a benchmark at each
# start. Its log goes to HOME/log.
_st_launch() {
  local s=$1
  if [ -n "${ST_PID[$s]:-}" ] && _st_running "${ST_PID[$s]}" "${ST_PID_START[$s]}"; then
    echo "syncthing_pair: $s already runs" >&2
    return 1
  fi
  echo "=== started $(date '+%F %T')" >>"${ST_HOME[$s]}/log"
  "${ST_NS_ENTER[@]}" setpriv --pdeathsig KILL -- \
    env -u http_proxy -u https_proxy -u all_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY \
    STMONITORED=yes STNOUPGRADE=1 STHASHING=minio \
    syncthing serve --home="${ST_HOME[$s]}" --no-browser --no-restart \
    </dev/null >>"${ST_HOME[$s]}/log" 2>&1 {ST_NS_FD}>&- &
  ST_PID[$s]=$!
  ST_PID_START[$s]=$(_st_started_at "${ST_PID[$s]}") || ST_PID_START[$s]=ended
  ST_STARTED+=("${ST_PID[$s]} ${ST_PID_START[$s]}")
}
_st_wait_api() {
  wait_until 60 _st_answers "$1" || _st_timeout 60 "the REST API of $1 (pid ${ST_PID[$1]}) answers"
}

_st_answers() { st_call "$1" GET /rest/system/ping; }

# st_call A|B METHOD PATH [DATA]: calls that instance's REST API from inside
# the namespace and prints the body; fails on an HTTP error (printing the
# body too). DATA, when given, is sent as the JSON body. A call gives up
# after $ST_CALL_TIMEOUT seconds (default 30).
st_call() {
  _st_side "$1" || return
  local s=$1 method=$2 path=$3 data=()
  [ $# -lt 4 ] || data=(-H 'Content-Type: application/json' --data-binary "$4")
  "${ST_NS_ENTER[@]}" curl -sS --fail-with-body --noproxy '*' --max-time "${ST_CALL_TIMEOUT:-30}" \
    -X "$method" -H "X-API-Key: ${ST_KEY[$s]:-}" "${data[@]}" \
    "http://127.0.0.1:${ST_GUI[$s]}$path" {ST_NS_FD}>&-
}

# _st_probe connected|in-sync: one look at both instances from inside the
# namespace. Succeeds when the condition holds, else prints the first part
# that does not and fails.
#  connected: each lists the other as connected.
#  in-sync: connected, and on each side the folder is idle with nothing
#    needed and no pull errors, the other side's copy is complete as far as
#    this side knows (completion 100), and both agree on the global totals.
_st_probe() {
  "${ST_NS_ENTER[@]}" python3 - "$1" "$ST_FOLDER" \
    "${ST_GUI[A]}" "${ST_KEY[A]}" "${ST_ID[A]}" "${ST_GUI[B]}" "${ST_KEY[B]}" "${ST_ID[B]}" \
    {ST_NS_FD}>&- <<'PY'
import json, sys, urllib.request

what, folder = sys.argv[1], sys.argv[2]
inst = {"A": sys.argv[3:6], "B": sys.argv[6:9]}
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

def get(name, path):
    port, key, _ = inst[name]
    req = urllib.request.Request("http://127.0.0.1:%s%s" % (port, path), headers={"X-API-Key": key})
    with opener.open(req, timeout=10) as r:
        return json.load(r)

def unmet(msg):
    print(msg)
    sys.exit(1)

try:
    for me, other in (("A", "B"), ("B", "A")):
        conn = get(me, "/rest/system/connections")["connections"].get(inst[other][2], {})
        if not conn.get("connected"):
            unmet("%s does not see %s connected" % (me, other))
    if what == "connected":
        sys.exit(0)
    totals = {}
    for me, other in (("A", "B"), ("B", "A")):
        st = get(me, "/rest/db/status?folder=" + folder)
        if st["state"] != "idle" or st["needTotalItems"] != 0 or st.get("pullErrors", 0) != 0:
            unmet("%s: folder %s, %d items needed, %d pull errors"
                  % (me, st["state"], st["needTotalItems"], st.get("pullErrors", 0)))
        comp = get(me, "/rest/db/completion?folder=%s&device=%s" % (folder, inst[other][2]))
        if comp["completion"] < 100:
            unmet("%s sees %s at %.1f%% (%d items to go)" % (me, other, comp["completion"], comp["needItems"]))
        totals[me] = tuple(st[k] for k in ("globalFiles", "globalDirectories", "globalDeleted", "globalBytes"))
    if totals["A"] != totals["B"]:
        unmet("global totals differ: A %s, B %s (files, dirs, deleted, bytes)" % (totals["A"], totals["B"]))
except (OSError, ValueError, KeyError) as e:
    unmet("REST API: %s" % e)
PY
}
_st_probe_noting() { _st_probe "$1" >"$ST_WORK/unmet"; }

# st_wait_connected LIMIT: waits until A and B each see the other connected.
st_wait_connected() {
  wait_until "$1" _st_probe_noting connected ||
    _st_timeout "$1" "A and B connected: $(cat "$ST_WORK/unmet")"
}

# Scans both folders now; each call returns when its scan is done.
_st_scan_both() {
  local s err
  for s in A B; do
    if ! err=$(st_call "$s" POST "/rest/db/scan?folder=$ST_FOLDER" 2>&1 >/dev/null); then
      echo "$s: $err" >"$ST_WORK/unmet"
      return 1
    fi
  done
}

# st_wait_in_sync LIMIT: waits until both folders hold the same thing, as of
# now: first a scan of both (so whatever is on disk at this moment is known
# to its own instance, the watcher's delay aside), then until neither side
# has anything left to pull and each knows the other is complete. A file
# written into either folder before the call is in both when it returns.
st_wait_in_sync() {
  local end=$((SECONDS + $1))
  wait_until "$1" _st_scan_both || { _st_timeout "$1" "a scan of both folders: $(cat "$ST_WORK/unmet")"; return 1; }
  wait_until $((end - SECONDS)) _st_probe_noting in-sync ||
    _st_timeout "$1" "A and B in sync: $(cat "$ST_WORK/unmet")"
}

# st_wait_file PATH LIMIT [LIKE]: waits until PATH exists (with the same
# bytes as the file LIKE, when given). Syncthing writes a received file
# under a temporary name and renames it when complete, so once the name
# shows, the content is whole.
_st_file_there() { [ -f "$1" ] && { [ -z "$2" ] || cmp -s "$1" "$2"; }; }
st_wait_file() {
  wait_until "$2" _st_file_there "$1" "${3:-}" && return 0
  if [ -f "$1" ]; then
    _st_timeout "$2" "$1 has the bytes of $3"
  else
    _st_timeout "$2" "$1 exists"
  fi
}

# st_conflicts: prints the conflict copies (NAME.sync-conflict-...) found in
# either folder, one a line; nothing when there are none.
st_conflicts() {
  find "${ST_DIR[A]}" "${ST_DIR[B]}" -name '*.sync-conflict-*' 2>/dev/null
}

# st_stop A|B [LIMIT]: ends that instance with SIGTERM and waits up to LIMIT
# seconds (default 20) for it; what has not ended by then is killed. Fails
# unless it ended on SIGTERM with status 0. Its home and folder stay, for
# st_start.
st_stop() {
  _st_side "$1" || return
  local s=$1 limit=${2:-20} pid=${ST_PID[$1]:-} status=0
  [ -n "$pid" ] || return 0
  if _st_running "$pid" "${ST_PID_START[$s]}"; then
    kill -TERM "$pid" 2>/dev/null || true
    ended "$limit" "$pid" || status=$?
    if [ "$status" = 124 ]; then
      echo "syncthing_pair: $s (pid $pid) did not end within $limit s of SIGTERM; killing it" >&2
      st_report
      kill -KILL "$pid" 2>/dev/null || true
      ended 10 "$pid" || true
      ST_PID[$s]=
      return 1
    fi
  fi
  ST_PID[$s]=
  if [ "$status" != 0 ]; then
    echo "syncthing_pair: $s (pid $pid) ended with status $status" >&2
    st_report
    return 1
  fi
}

_st_holder_gone() { ! _st_running "$ST_NS_PID" "$ST_NS_PID_START"; }

# st_pair_stop: ends everything the harness started (both instances, then
# the namespace), each by its pid and bounded in time; harmless when called
# again or when nothing was started, so it fits a trap on every way out.
# Leaves WORK and the folders to the caller.
st_pair_stop() {
  local s pid
  for s in A B; do   # both at once; st_stop then waits for each
    pid=${ST_PID[$s]:-}
    if [ -n "$pid" ] && _st_running "$pid" "${ST_PID_START[$s]}"; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
  for s in A B; do st_stop "$s" || true; done
  if [ -n "$ST_NS_FD" ]; then
    exec {ST_NS_FD}>&-
    ST_NS_FD=
  fi
  if [ -n "$ST_NS_PID" ]; then
    if _st_running "$ST_NS_PID" "$ST_NS_PID_START"; then kill -TERM "$ST_NS_PID" 2>/dev/null || true; fi
    if ! wait_until 10 _st_holder_gone; then
      kill -KILL "$ST_NS_PID" 2>/dev/null || true
      wait_until 5 _st_holder_gone || true
    fi
    wait "$ST_NS_PID" 2>/dev/null || true
    ST_NS_PID=
  fi
  return 0
}

# st_leftovers: prints the pid and command of every process the harness
# started that still runs, and of any process whose command line names the
# work folder (a Syncthing started there some other way); nothing when
# none is left. For after st_pair_stop.
st_leftovers() {
  local entry pid start cmd
  local -A seen=()
  for entry in "${ST_STARTED[@]}"; do
    pid=${entry% *} start=${entry#* }
    if _st_running "$pid" "$start"; then
      seen[$pid]=1
      echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
    fi
  done
  [ -n "$ST_WORK" ] || return 0
  for pid in /proc/[0-9]*; do
    pid=${pid#/proc/}
    [ "$pid" = $$ ] || [ -n "${seen[$pid]:-}" ] && continue
    cmd=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
    [[ "$cmd" == *"$ST_WORK/"* ]] && echo "$pid $cmd"
  done
  return 0
}
