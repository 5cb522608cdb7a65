# Sourced by the end-to-end test scripts: a scratch folder that is removed at
# the end, after the script's own children still running are ended; the X
# helpers the tracker tests share (x11_helpers.sh) and the readers of what a
# running tracker recorded (tracker_helpers.sh).
# Usage: . "$here/../support/e2e_common.sh" NAME   (sets $scratch)

scratch=$(mktemp -d "/tmp/orvanta-$1.XXXXXX")
# Programs started from here run in the scratch folder: one started as
# another user cannot enter a build folder inside a private home (mode 700).
cd "$scratch"
e2e_cleanup() {
  cd /
  # Only children still running: a pid kept after its process ended may
  # already belong to another process, such as a parallel test's X server.
  kill $(jobs -pr) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap e2e_cleanup EXIT

. "$(dirname "${BASH_SOURCE[0]}")/x11_helpers.sh"
. "$(dirname "${BASH_SOURCE[0]}")/tracker_helpers.sh"

# user_session NAME: for the tests that run a whole session as another user.
# A failure names the test and shows the end of each program's output; the
# session's user is "nobody" when run as root (compositors refuse root),
# with a private runtime folder $run, a home $home and a data folder $data;
# as_user runs a command as that user.
user_session() {
  e2e_name=$1
  fail() {
    echo "$e2e_name: FAIL: $*" >&2
    for log in "$scratch"/*.log; do
      [ -s "$log" ] && { echo "--- $(basename "$log"):" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
  }
  chmod 755 "$scratch"
  if [ "$(id -u)" = 0 ]; then user=nobody; else user=$(id -un); fi
  run="$scratch/run"   # XDG_RUNTIME_DIR: private to the user
  home="$scratch/home"
  data="$scratch/data"
  mkdir -p "$run" "$home" "$data"
  chmod 700 "$run"
  as_user=()
  # runuser is in /usr/sbin, which a PATH made for a user may lack.
  [ "$user" = "$(id -un)" ] || as_user=("$(command -v runuser || echo /usr/sbin/runuser)" -u "$user" --)
}

# --- Programs run as the session's user (the Wayland tests) -----------------
# The caller sets $run (the user's runtime folder) and defines as_user_now,
# which runs a command as that user with the session's environment.
pids=()
declare -A job        # NAME -> the background job, whose status `wait` gives
declare -A pid_start  # pid -> its process's start time (/proc/PID/stat)
start_time_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }  # the fields after the command name, which may hold spaces
  set -- $stat
  echo "${20}"
}
# start NAME COMMAND...: runs COMMAND in the background as the user; its own
# pid (not a wrapper's) goes to $run/NAME.pid and its output to
# $scratch/NAME.log.
start() {
  local name=$1 pid
  shift
  as_user_now sh -c 'echo $$ >"$0"; exec "$@"' "$run/$name.pid" "$@" >"$scratch/$name.log" 2>&1 &
  job[$name]=$!
  wait_until 30 test -s "$run/$name.pid" || fail "$name did not start"
  pid=$(cat "$run/$name.pid")
  pids+=("$pid")
  pid_start[$pid]=$(start_time_of "$pid" || echo ended)
}
# Ends NAME with SIGTERM and waits for its end; fails unless it ends at once.
stop() {
  local pid
  pid=$(cat "$run/$1.pid")
  kill -TERM "$pid" 2>/dev/null || true
  wait_until 10 process_gone "$pid" || fail "$1 did not end on SIGTERM"
}
# Ends a tracker; fails unless it ends at once and cleanly (under the
# sanitizers, a report makes the status non-zero).
stop_tracker() {
  stop "$1"
  wait "${job[$1]}" || fail "orvanta-tracker ($1) ended with status $?"
}
# Ends what start() ran that still runs, newest first. A pid whose process
# has ended may belong to another process by now (a parallel test's server):
# it is signalled only while its start time is the one recorded. What has
# not ended on SIGTERM within 10 s (a program whose main loop hangs never
# handles it) is killed.
still_started() { [ "$(start_time_of "$1" 2>/dev/null)" = "${pid_start[$1]}" ]; }
none_started_left() {
  local pid
  for pid in "${pids[@]}"; do ! still_started "$pid" || return 1; done
}
stop_started() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[$i]}
    still_started "$pid" && kill "$pid" 2>/dev/null || true
  done
  [ ${#pids[@]} = 0 ] && return 0
  wait_until 10 none_started_left && return 0
  for pid in "${pids[@]}"; do
    still_started "$pid" && kill -KILL "$pid" 2>/dev/null || true
  done
}
