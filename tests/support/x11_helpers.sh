# Sourced by the tests that drive real X windows with xdotool. The script
# that sources it defines fail.
#
# A search that reads a window while it is destroyed (GTK's short-lived
# windows are) ends with an X error; here that counts as "not yet", never as
# the test's failure, and every search is tried again until it has an answer.

# wait_until SECONDS COMMAND...: polls the command every 0.2 s until it
# succeeds (then 0) or SECONDS pass (then 1); its output is discarded.
wait_until() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# process_gone PID: succeeds once that process has ended.
process_gone() { ! kill -0 "$1" 2>/dev/null; }

# ended LIMIT PID: waits up to LIMIT seconds for the background child PID to
# end and returns its exit status (bash reaps its children as they end, so
# kill -0 no longer finds an ended one); 124 while it still runs then.
ended() { wait_until "$1" process_gone "$2" || return 124; wait "$2"; }

# wait_window LIMIT SEARCH-ARGS...: prints the first window xdotool's search
# finds, searching again until one shows or LIMIT seconds pass.
wait_window() {
  local limit=$1 id; shift
  local end=$((SECONDS + limit))
  until id=$(xdotool search "$@" 2>/dev/null | head -1) && [ -n "$id" ]; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
  echo "$id"
}

# The id of the first visible window of that class name.
window_of() { wait_window 20 --onlyvisible --classname "^$1\$"; }

# Brings a window to the front, or fails the test. A request the window
# manager drops while busy is sent again until the window is the active one.
activate() {
  local end=$((SECONDS + 30)) active
  while :; do
    timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null || true
    active=$(xdotool getactivewindow 2>/dev/null) || true
    [ "$active" = "$1" ] && return 0
    [ $SECONDS -lt $end ] || break
    sleep 0.05
  done
  fail "cannot activate window $1 ($(xprop -id "$1" WM_NAME WM_CLASS _NET_WM_WINDOW_TYPE 2>&1 | tr '\n' ' ')); the active window is ${active:-none} ($(xprop -id "${active:-0}" WM_NAME 2>&1))"
}
