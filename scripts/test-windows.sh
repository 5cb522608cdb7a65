#!/usr/bin/env bash
# Cross-compiles the Windows build (mingw-w64) and runs its tests under Wine
# inside a private desktop session (Xvfb + openbox), headless.
# The Wine prefix lives outside the repository (WINEPREFIX, default
# ~/.cache/orvanta-wine) and is created here when it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
scripts/fetch-windows-deps.sh
# The browser test of orvanta.exe's dashboard drives Chromium with the page's
# npm test driver; run alone, this script installs it too.
scripts/frontend-deps.sh

export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-wine}
export WINEDEBUG=${WINEDEBUG:--all}
# wineserver changes into the prefix folder before anything else, so the
# folder must exist before the first wineserver call; wine itself fills an
# empty one on its first run.
mkdir -p "$WINEPREFIX"
# Wine must not offer to install Mono or Gecko into a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

stop_wine() {
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}
trap stop_wine EXIT

# A server left running in this prefix (an earlier run that was killed)
# would make `wineserver -p` below fail: end it first.
stop_wine
cmake --preset windows >/dev/null
cmake --build --preset windows -j2

# Test programs that Wine ended before they printed anything are run again
# by scripts/wine-run.sh, and a request to the dashboard that Wine left
# unanswered is sent again by the desktop test; each is listed here, so a
# repeat is never silent.
export ORVANTA_WINE_REPORT=$PWD/build/windows/wine-repeats.txt
rm -f "$ORVANTA_WINE_REPORT"
export ORVANTA_WINE_SERVER=$WINESERVER ORVANTA_WINE=$WINE
# In the session: a persistent wineserver and one throw-away run first, so
# no test program pays for Wine's start-up, and Wine's background processes,
# started by the first program, do not keep a test's output pipe open.
scripts/with-desktop.sh bash -c '
  set -u
  "$ORVANTA_WINE_SERVER" -p
  "$ORVANTA_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
  ctest --preset windows
  rc=$?
  if [ -s "$ORVANTA_WINE_REPORT" ]; then
    echo "== repeated under Wine (see scripts/wine-run.sh and tests/windows/desktop_win32_test.cpp):"
    cat "$ORVANTA_WINE_REPORT"
  fi
  "$ORVANTA_WINE_SERVER" -k 2>/dev/null || true
  exit $rc
'
