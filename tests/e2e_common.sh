# Sourced by the end-to-end test scripts: a scratch folder that is removed at
# the end, after the script's own children still running are ended; and the
# X helpers the tracker tests share.
# Usage: . "$here/e2e_common.sh" NAME   (sets $scratch)

scratch=$(mktemp -d "/tmp/orvanta-$1.XXXXXX")
e2e_cleanup() {
  # Only children still running: a pid kept after its process ended may
  # already belong to another process, such as a parallel test's X server.
  kill $(jobs -pr) 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap e2e_cleanup EXIT

# The id of the first visible window of that class name. Searched again and
# again: xdotool's waiting search ends with an X error when a window it reads
# is destroyed meanwhile.
window_of() {
  local id
  for _ in $(seq 200); do
    id=$(xdotool search --onlyvisible --classname "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Brings a window to the front, or fails the test.
activate() {
  for _ in $(seq 100); do
    timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null || true
    [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ] && return 0
    sleep 0.05
  done
  fail "cannot activate window $1"
}
