#!/usr/bin/env bash
# Black-box test of orvanta-bridge-server: a copy of the tool with its
# resources in a temporary folder, real HTTP calls, the 404 and 500 shapes,
# the scripted save dialog, static files without escaping their folder, and
# a clean end on SIGTERM.
# Usage: tests/bridge_server_e2e.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bridge_server_e2e.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d /tmp/orvanta-bridge-e2e.XXXXXX)
server=
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill "$server"; fi
  rm -rf "$work"
}
trap cleanup EXIT

cp "$build/orvanta-bridge-server" "$work/"
cp -r "$build/resources" "$work/resources"

# The files exist before the server starts: the background job opens them
# itself, and on a busy machine the first read below can come before that.
: >"$work/stdout"
: >"$work/stderr"
"$work/orvanta-bridge-server" 0 --service-url http://127.0.0.1:9/api/v1/chat/completions \
  >"$work/stdout" 2>"$work/stderr" &
server=$!
port=
key=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on \([0-9]*\) key [0-9a-f]*$/\1/p' "$work/stdout")
  key=$(sed -n 's/^listening on [0-9]* key \([0-9a-f]*\)$/\1/p' "$work/stdout")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$work/stderr"; echo "server ended early"; exit 1; }
  sleep 0.05
done
[ -n "$port" ] || { echo "no 'listening on' line"; exit 1; }

python3 "$here/bridge/check_server.py" "$port" "$key" "$work"

kill -TERM "$server"
rc=0
for _ in $(seq 100); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$server" 2>/dev/null; then echo "server still running after SIGTERM"; exit 1; fi
wait "$server" || rc=$?
server=
[ "$rc" -eq 0 ] || { echo "server exited with $rc after SIGTERM"; exit 1; }
[ "$(cat "$work/stdout")" = "listening on $port key $key" ] || { echo "unexpected stdout:"; cat "$work/stdout"; exit 1; }
echo "bridge server e2e: ok"
