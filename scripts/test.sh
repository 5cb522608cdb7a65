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
#            faults -O2 does not), warnings as errors: the unit tier.
#   page     the dashboard page in Chromium and WebKitGTK, served by the
#            release build's bridge server.
#   windows  the mingw-w64 cross build, its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=${1:-all}
case "$mode" in
  all | quick) ;;
  *) echo "usage: scripts/test.sh [quick]" >&2; exit 2 ;;
esac

# --- What took the time ----------------------------------------------------------
stages=()
stage_start=0
stage_name=
stage_tests=
begin() {
  stage_name=$1
  stage_tests=-
  stage_start=$SECONDS
  echo "== $stage_name"
}
end() {
  stages+=("$(printf '%-28s %6d s %8s' "$stage_name" $((SECONDS - stage_start)) "$stage_tests")")
}
table() {
  echo
  echo "== what took the time ($mode)"
  printf '%-28s %8s %8s\n' stage "wall" tests
  local s
  for s in "${stages[@]}"; do echo "$s"; done
  printf '%-28s %6d s\n' total "$SECONDS"
}
trap 'status=$?; [ ${#stages[@]} -eq 0 ] || table; exit $status' EXIT

# ctest with its output kept, so the count of tests it ran can be reported.
run_ctest() {
  local log
  log=$(mktemp)
  local status=0
  "$@" 2>&1 | tee "$log" || status=$?
  stage_tests=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
  [ -n "$stage_tests" ] || stage_tests=0
  rm -f "$log"
  return "$status"
}

build() {  # PRESET
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

if [ "$mode" = quick ]; then
  begin "packages"
  scripts/install-deps.sh build
  scripts/frontend-deps.sh
  end
  begin "dev build"
  build dev
  end
  begin "dev: unit tier"
  # No session bus: the one case that needs the desktop keyring is skipped.
  run_ctest env -u DBUS_SESSION_BUS_ADDRESS ctest --preset dev -L unit
  end
  exit 0
fi

begin "packages"
scripts/install-deps.sh build test windows
scripts/frontend-deps.sh
end

begin "asan build"
build asan
end
begin "asan: every CTest tier"
ASAN_OPTIONS=detect_leaks=0 run_ctest scripts/with-desktop.sh ctest --preset asan
end

begin "release build"
build release
end
begin "release: unit tier"
run_ctest env -u DBUS_SESSION_BUS_ADDRESS ctest --preset release -L unit
end

begin "page (Chromium, WebKitGTK)"
log=$(mktemp)
status=0
tests/page/run.sh build/release 2>&1 | tee "$log" || status=$?
stage_tests=$(awk '/^# pass [0-9]+$/ { n += $3 } END { print n + 0 }' "$log")
rm -f "$log"
[ "$status" = 0 ] || exit "$status"
end

begin "windows (build, Wine)"
log=$(mktemp)
status=0
scripts/test-windows.sh 2>&1 | tee "$log" || status=$?
stage_tests=$(sed -n 's/.* tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -1)
rm -f "$log"
[ "$status" = 0 ] || exit "$status"
end
echo "== all tests passed"
