#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix (outside
# the repository); used by CTest for the Windows build.
#
# Wine's own messages are off (WINEDEBUG=-all) to keep the tests' output
# readable. Now and then (about once in a thousand runs, early in a run of the
# whole suite) Wine ends a test program with a failure status before it has
# printed anything. A test program prints and flushes its first line before
# any test runs, so such a run never reached a test: it is repeated once, with
# Wine's error messages on, and the repeat's status is the result. It is never
# silent: the first run is named on stderr and, when ORVANTA_WINE_REPORT names
# a file, listed there for the test script to print at the end. A test that
# fails with output, or fails the same way twice, fails as before.
set -uo pipefail
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-wine}
export WINEDEBUG=${WINEDEBUG:--all}
WINE=/usr/lib/wine/wine64

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$WINE" "$@" | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  note="wine-run: ended with status $rc before printing anything, run again with Wine's errors shown: $*"
  echo "$note" >&2
  if [ -n "${ORVANTA_WINE_REPORT:-}" ]; then echo "$note" >>"$ORVANTA_WINE_REPORT"; fi
  WINEDEBUG=-all,err+all "$WINE" "$@"
  rc=$?
fi
exit "$rc"
