#!/usr/bin/env bash
# The Wine wrapper that runs every Windows test program: a failure status
# always reaches CTest, and a run that ends in failure before printing
# anything is run once more and reported, never passed over in silence.
set -u
cd "$(dirname "$0")/../.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# check WANT_STATUS WANT_STDOUT WANT_REPORTED COMMAND...
check() {
  local want_rc=$1 want_out=$2 want_reported=$3
  shift 3
  rm -f "$tmp/report"
  ORVANTA_WINE_REPORT=$tmp/report scripts/wine-run.sh "$@" </dev/null >"$tmp/out" 2>/dev/null
  local rc=$? out reported=no
  out=$(tr -d '\r' <"$tmp/out")
  [ -s "$tmp/report" ] && reported=yes
  if [ "$rc" != "$want_rc" ] || [ "$out" != "$want_out" ] || [ "$reported" != "$want_reported" ]; then
    echo "FAIL: $*: status $rc (want $want_rc), stdout '$out' (want '$want_out'), reported $reported (want $want_reported)"
    failures=$((failures + 1))
  fi
}

check 0 "" no cmd /c "exit 0"
check 0 "ok" no cmd /c "echo ok"
check 4 "ok" no cmd /c "echo ok& exit 4"
check 3 "" yes cmd /c "exit 3"
grep -q 'status 3.*cmd /c exit 3' "$tmp/report" || {
  echo "FAIL: the report does not name the status and the command: $(cat "$tmp/report")"
  failures=$((failures + 1))
}
# Silent failure first, success on the repeat: the repeat's status counts.
marker=$(printf 'Z:%s\\marker' "$tmp" | tr / '\\')
check 0 "second" yes cmd /c "if exist $marker (echo second) else (type nul > $marker & exit 3)"

[ "$failures" = 0 ] && echo "PASS"
exit $((failures != 0))
