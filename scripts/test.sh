#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the Release build,
# the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, the dashboard page in
# a real browser, and the Windows build under Wine. Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build test windows
scripts/frontend-deps.sh

# release: the optimised build a packager makes (-O3 finds warnings and
# faults -O2 does not), so it is built and tested too.
# The tests under real Wayland compositors (label "compositor") check the
# desktop integration, which the normal and the sanitizer runs cover; the
# Release run leaves them out to keep the whole command short.
for preset in dev release asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "== $preset tests"
  skip=()
  [ "$preset" = release ] && skip=(-LE compositor)
  ASAN_OPTIONS=detect_leaks=0 scripts/with-desktop.sh ctest --preset "$preset" "${skip[@]}"
done

if [ -x tests/page/run.sh ]; then
  echo "== dashboard page tests"
  tests/page/run.sh build/dev
fi

if [ -x scripts/test-windows.sh ]; then
  echo "== Windows build under Wine"
  scripts/test-windows.sh
fi
echo "== all tests passed"
