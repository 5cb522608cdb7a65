#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own Xvfb display with
# openbox, its own D-Bus session bus, an unlocked gnome-keyring (Secret
# Service), and a private HOME/XDG folder tree. Everything is stopped after.
# Usage: scripts/with-desktop.sh [--new] COMMAND [ARGS...]
# Inside a session it only runs the command, unless --new asks for a session
# of its own (tests that move the focus or read the screen must not share it).
set -euo pipefail

new=0
if [ "${1:-}" = --new ]; then new=1; shift; fi
if [ "${ORVANTA_IN_SESSION:-}" != 1 ] || [ $new = 1 ]; then
  tmp=
  xvfb=
  cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
    [ -z "$tmp" ] || rm -rf "$tmp"
    xvfb=
    tmp=
  }
  trap cleanup EXIT
  # A session whose window manager never takes the screen is started once
  # more with a new X server (the command has not run then); the inner part
  # says so by a file, as any exit status may be the command's own.
  for attempt in 1 2; do
    tmp=$(mktemp -d /tmp/orvanta-desktop.XXXXXX)
    # Xvfb picks a free display number itself (-displayfd), so sessions
    # started at the same moment never share one. -noreset: the server
    # does not start over each time its last client leaves (the readiness
    # check below is such a client).
    Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    xvfb=$!
    # Generous bounds: on a loaded machine every start here can take seconds.
    # Each wait ends at once when what it waits for has failed for good.
    n=
    up=0
    deadline=$((SECONDS + ${ORVANTA_DESKTOP_WAIT:-90}))
    while [ $SECONDS -lt $deadline ]; do
      n=$(cat "$tmp/display" 2>/dev/null || true)
      if [ -n "$n" ] && DISPLAY=:$n xdpyinfo >/dev/null 2>&1; then up=1; break; fi
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    if [ $up = 0 ]; then
      echo "with-desktop: the X server (Xvfb) did not start within ${ORVANTA_DESKTOP_WAIT:-90} s:" >&2
      sed 's/^/  /' "$tmp/xvfb.log" >&2
      exit 1
    fi
    mkdir -p "$tmp/home" "$tmp/runtime"
    chmod 700 "$tmp/runtime"
    set +e
    env -u DBUS_SESSION_BUS_ADDRESS DISPLAY=:$n HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime" \
        XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
        XDG_CACHE_HOME="$tmp/home/.cache" ORVANTA_IN_SESSION=1 NO_AT_BRIDGE=${NO_AT_BRIDGE:-1} \
        ORVANTA_XVFB_PID=$xvfb ORVANTA_XVFB_LOG="$tmp/xvfb.log" ORVANTA_SESSION_FAILED="$tmp/session-failed" \
        ORVANTA_SESSION_START=1 dbus-run-session -- "$0" "$@"
    rc=$?
    set -e
    if [ -e "$tmp/session-failed" ] && [ $attempt = 1 ]; then
      echo "with-desktop: starting the session once more with a new X server" >&2
      cleanup
      continue
    fi
    exit $rc
  done
fi

# A call from inside a session (not --new) only runs the command.
[ "${ORVANTA_SESSION_START:-}" = 1 ] || exec "$@"
unset ORVANTA_SESSION_START

# Inside the session bus: window manager and keyring, then the command.
# The window manager is restarted if it ever ends, so a crash of it cannot
# leave later tests without focus handling.
wm_log=$(mktemp /tmp/orvanta-openbox.XXXXXX)
( while :; do openbox >>"$wm_log" 2>&1; sleep 0.2; done ) &
wm=$!
stop_wm() {
  local children
  children=$(pgrep -P "$wm" 2>/dev/null || true)
  kill "$wm" 2>/dev/null || true
  [ -z "$children" ] || kill $children 2>/dev/null || true
  rm -f "$wm_log"
}
trap stop_wm EXIT
eval "$(printf 'orvanta-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
# The window manager announces itself on the root window once it manages
# the screen; tests that move the focus need that, not just its process.
wm_up=0
deadline=$((SECONDS + ${ORVANTA_DESKTOP_WAIT:-90}))
while [ $SECONDS -lt $deadline ]; do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { wm_up=1; break; }
  kill -0 "$ORVANTA_XVFB_PID" 2>/dev/null || break
  sleep 0.1
done
if [ $wm_up = 0 ]; then
  : >"$ORVANTA_SESSION_FAILED"
  echo "with-desktop: on $DISPLAY: xdpyinfo $(xdpyinfo >/dev/null 2>&1 && echo answers || echo fails);" \
       "window manager processes: $(pgrep -c -x openbox || true)" >&2
  if ! kill -0 "$ORVANTA_XVFB_PID" 2>/dev/null; then
    echo "with-desktop: the X server of $DISPLAY (pid $ORVANTA_XVFB_PID) ended before the window manager took the screen; its output:" >&2
    sed 's/^/  /' "$ORVANTA_XVFB_LOG" >&2
  else
    echo "with-desktop: the window manager (openbox) did not take the screen $DISPLAY within ${ORVANTA_DESKTOP_WAIT:-90} s; its output:" >&2
  fi
  sed 's/^/  /' "$wm_log" >&2
  exit 1
fi
set +e
"$@"
rc=$?
set -e
exit $rc
