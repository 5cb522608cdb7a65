#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's own prefix (outside
# the repository); used by CTest for the Windows build.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta-wine}
export WINEDEBUG=${WINEDEBUG:--all}
exec /usr/lib/wine/wine64 "$@"
