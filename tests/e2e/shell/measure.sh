#!/usr/bin/env bash
# Measures the desktop program: launch to the window showing data (median of
# N launches, read through the accessibility tree), memory of all its
# processes once loaded (PSS), and CPU while the window is hidden.
# Usage: tests/shell/measure.sh BUILD_DIR [DATABASE] [N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
database=${2:-}
runs=${3:-5}
if [ "${ORVANTA_MEASURE:-}" != 1 ]; then
  exec env ORVANTA_MEASURE=1 NO_AT_BRIDGE=0 "$here/../../../scripts/with-desktop.sh" --new "$0" "$build" "$database" "$runs"
fi
unset NO_AT_BRIDGE

work=$(mktemp -d /tmp/orvanta-measure.XXXXXX)
trap 'rm -rf "$work"' EXIT
app=$work/app
mkdir -p "$app"
touch "$app/portable"  # the data (and the given database) beside the program
cp "$build/orvanta" "$app/"
ln -s "$build/resources" "$app/resources"
[ -z "$database" ] || cp "$database" "$app/orvanta.db"

descendants() {  # the process and all its descendants
  local all=("$1") i=0
  while [ $i -lt ${#all[@]} ]; do
    for c in $(cat /proc/"${all[$i]}"/task/*/children 2>/dev/null); do all+=("$c"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}
pss_kb() { local t=0; for p in $(descendants "$1"); do t=$((t + $(awk '/^Pss:/{print $2}' /proc/$p/smaps_rollup 2>/dev/null || echo 0))); done; echo $t; }
cpu_ticks() { local t=0; for p in $(descendants "$1"); do t=$((t + $(awk '{print $14 + $15}' /proc/$p/stat 2>/dev/null || echo 0))); done; echo $t; }

# A tray host, so closing the window hides it as on a desktop with a tray.
"$here/tray_host.py" "$work/tray-host" &
tray_host=$!
trap 'kill $tray_host 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -e "$work/tray-host" ] && break; sleep 0.1; done
TITLE=$'\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627'  # the window's title

times=()
fulls=()
for i in $(seq "$runs"); do
  start=$(date +%s.%N)
  "$app/orvanta" >/dev/null 2>&1 &
  pid=$!
  "$here/desktop.py" text "$pid" period-total $'[\u06f0-\u06f9]|\u06a9\u0645\u062a\u0631' 60 >/dev/null
  end=$(date +%s.%N)
  times+=("$(echo "($end - $start) * 1000" | bc)")
  # Every section has answered once the page writes its refresh time.
  "$here/desktop.py" text "$pid" today-date . 120 >/dev/null
  full=$(date +%s.%N)
  fulls+=("$(echo "($full - $start) * 1000" | bc)")
  if [ "$i" = 1 ]; then
    sleep 3
    echo "processes: $(for p in $(descendants $pid); do cat /proc/$p/comm; done | tr '\n' ' ')"
    echo "PSS once loaded: $(( $(pss_kb $pid) / 1024 )) MB"
    # Hidden once no visible window carries the title (at most 10 s).
    wmctrl -c "$TITLE"
    end=$((SECONDS + 10))
    while xdotool search --onlyvisible --name "^$TITLE\$" >/dev/null 2>&1 && [ $SECONDS -lt $end ]; do sleep 0.1; done
    hz=$(getconf CLK_TCK)
    a=$(cpu_ticks $pid); sleep 20; b=$(cpu_ticks $pid)
    echo "CPU while hidden: $(echo "scale=3; ($b - $a) * 100 / $hz / 20" | bc) % over 20 s"
  fi
  kill -TERM "$pid"; wait "$pid" || true
done
median() {  # LABEL VALUES...
  local label=$1; shift
  printf '%s\n' "$@" | sort -n | awk -v l="$label" '{a[NR]=$1} END {printf "%s, median of %d: %.0f ms (all: ", l, NR, a[int((NR+1)/2)]; for (i=1;i<=NR;i++) printf "%.0f ", a[i]; print "ms)"}'
}
median "launch to today's total" "${times[@]}"
median "launch to every section loaded" "${fulls[@]}"
