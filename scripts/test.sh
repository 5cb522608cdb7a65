#!/usr/bin/env bash
# Builds and runs the tests; installs what it needs first.
#
#   scripts/test.sh          every tier, each in the build where it catches
#                            something (below), then a table of what took the
#                            time
#   scripts/test.sh quick    the edit-test loop: the normal build and the unit
#                            tier
#
# The whole run:
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer build: every CTest
#            tier (unit, platform, e2e, compositor). Whole programs and
#            compositors run here once: the sanitizers see what they do.
#   release  the optimised build a packager makes (-O3 finds warnings and
#            faults -O2 does not), warnings as errors: the programs, the
#            tools and the unit tier.
#   page     the dashboard page in Chromium and WebKitGTK, served by the
#            release build's bridge server.
#   windows  the mingw-w64 cross build, its tests under Wine.
# The tests that mostly wait on programs run beside a build that keeps the
# processors busy: the sanitizer tests beside the Release build, the page
# tests beside the Windows build. Every stage runs even when an earlier one
# failed; the command fails at the end, naming the stages that did.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
case "$mode" in
  all | quick) ;;
  *) echo "usage: scripts/test.sh [quick]" >&2; exit 2 ;;
esac

# --- Stages, their logs and what took the time ----------------------------------
results=$(mktemp -d)
rows=()
failed=()
declare -A bg_pid bg_start
trap 'rm -rf "$results"' EXIT

# The number of tests a stage's log reports (ctest's summary, node's runner).
tests_in() {
  local n
  n=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$1" | tail -1)
  [ -n "$n" ] || n=$(awk '/^# (pass|fail) [0-9]+$/ { n += $3; seen = 1 } END { if (seen) print n }' "$1")
  echo "${n:--}"
}
record() {  # NAME START SECONDS STATUS
  rows+=("$(printf '%-30s %6s %6d s %6s  %s' "$1" "+$2 s" "$3" "$(tests_in "$results/$1.log")" \
             "$([ "$4" = 0 ] && echo ok || echo "FAILED ($4)")")")
  [ "$4" = 0 ] || failed+=("$1")
}
# stage NAME COMMAND...: runs COMMAND, its output shown and kept.
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "== $name"
  set +e
  "$@" 2>&1 | tee "$results/$name.log"
  status=${PIPESTATUS[0]}
  set -e
  record "$name" "$start" $((SECONDS - start)) "$status"
  return 0
}
# background NAME COMMAND...: the same in the background; its output is
# shown when it ends (finish NAME).
background() {
  local name=$1
  shift
  echo "== $name (in the background; its output follows when it ends)"
  bg_start[$name]=$SECONDS
  ( status=0; "$@" >"$results/$name.log" 2>&1 || status=$?
    echo "$((SECONDS - bg_start[$name])) $status" >"$results/$name.done" ) &
  bg_pid[$name]=$!
}
finish() {  # NAME
  local secs status
  wait "${bg_pid[$1]}" || true
  echo "== $1 (ran in the background)"
  cat "$results/$1.log"
  read -r secs status <"$results/$1.done"
  record "$1" "${bg_start[$1]}" "$secs" "$status"
}
table() {
  echo
  echo "== what took the time ($mode)"
  printf '%-30s %6s %8s %6s  %s\n' stage start wall tests result
  local row
  for row in "${rows[@]}"; do echo "$row"; done
  printf '%-30s %6s %6d s\n' "whole command" "" "$SECONDS"
}
conclude() {
  table
  if [ ${#failed[@]} -gt 0 ]; then
    echo "== FAILED: ${failed[*]}"
    exit 1
  fi
  echo "== all tests passed"
}

build() {  # PRESET [TARGETS...]
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --target "$@"
  else
    cmake --build --preset "$preset"
  fi
}
# No session bus: the one unit case that needs the desktop keyring skips.
unit_tier() { env -u DBUS_SESSION_BUS_ADDRESS ctest --preset "$1" -L unit; }

if [ "$mode" = quick ]; then
  stage packages bash -c 'scripts/install-deps.sh build && scripts/frontend-deps.sh'
  [ ${#failed[@]} = 0 ] || conclude
  stage "dev build" build dev
  [ ${#failed[@]} = 0 ] || conclude
  stage "dev: unit tier" unit_tier dev
  conclude
  exit 0
fi

stage packages bash -c 'scripts/install-deps.sh build test windows && scripts/frontend-deps.sh'
[ ${#failed[@]} = 0 ] || conclude

stage "asan build" build asan
if [ ${#failed[@]} = 0 ]; then
  background "asan: every CTest tier" scripts/with-desktop.sh ctest --preset asan
fi

# Everything a packager ships and the unit tier; the platform tiers' test
# programs are built (warnings as errors) and run in the sanitizer build.
stage "release build" build release orvanta orvanta-tracker orvanta_resources unit_tests orvanta-bridge-server \
  orvanta-bench orvanta-bridge-bench orvanta-idle-bench orvanta-sampler-bench
if [[ " ${failed[*]} " != *" release build "* ]]; then
  stage "release: unit tier" unit_tier release
  background "windows (build, Wine)" scripts/test-windows.sh
  stage "page (Chromium, WebKitGTK)" tests/page/run.sh build/release
else
  background "windows (build, Wine)" scripts/test-windows.sh
fi

[ -z "${bg_pid["asan: every CTest tier"]:-}" ] || finish "asan: every CTest tier"
finish "windows (build, Wine)"
conclude
