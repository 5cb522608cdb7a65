#!/usr/bin/env bash
# The Debian package end to end: `cpack -G DEB` from the build folder, its
# declared dependencies and contents, the desktop entry and AppStream data
# validated, the icon placed where the hicolor theme looks, then the package
# extracted into a scratch root and its programs started there as an
# ordinary (non-root) user under a desktop of their own: the data lands in the
# user's XDG folder, the resources are found under share/orvanta, start with
# login (turned on in the window's settings card) starts the installed
# program, and nothing is written beside the installed programs.
# Usage: tests/package_e2e.sh BUILD_DIR     (exit 77: skipped)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: package_e2e.sh BUILD_DIR}" && pwd)
if [ "${ORVANTA_PACKAGE_E2E:-}" != 1 ]; then
  exec env ORVANTA_PACKAGE_E2E=1 "$here/../../scripts/with-desktop.sh" --new "$0" "$build"
fi

skip() { echo "package_e2e: SKIPPED: $*"; exit 77; }
# Each step is named with the seconds since the start, so a run that ends on
# CTest's time limit shows where the time went.
step() { echo "package_e2e: +${SECONDS}s $*"; }
fail() { echo "package_e2e: FAIL: $*" >&2; [ -n "${log:-}" ] && [ -f "$log" ] && cat "$log" >&2; exit 1; }

[ -x "$build/orvanta" ] || skip "the desktop program is not built here (ORVANTA_GUI=OFF)"
for tool in cpack dpkg-deb desktop-file-validate appstreamcli xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh build test)"
done
# An ordinary user: this one when not root, else nobody through setpriv.
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || skip "running as root and setpriv is missing: cannot start the programs as an ordinary user"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  user_id=65534
else
  as_user=()
  user_id=$(id -u)
fi

. "$here/../support/e2e_common.sh" package-e2e
chmod 755 "$scratch"
# The window runs as the ordinary user in a process group of its own, with its
# own session bus and accessibility bus: on every way out, the whole group is
# ended, so no bus outlives a failed run.
window=
end_window() {
  [ -n "$window" ] || return 0
  kill -TERM -- "-$window" 2>/dev/null || true
  wait_until 10 eval '! pgrep -g "$window" >/dev/null' || kill -KILL -- "-$window" 2>/dev/null || true
  window=
}
trap 'end_window; e2e_cleanup' EXIT
# What the ordinary user runs from the test's folder: it may not be able to
# read this clone (a private home).
cp "$here/shell/desktop.py" "$scratch/desktop.py"
chmod 644 "$scratch/desktop.py"

# --- Package ----------------------------------------------------------------
step "building the package"
(cd "$build" && timeout 240 cpack -G DEB -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$scratch"/pkg/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libsecret-1-0 libcurl4 hicolor-icon-theme; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib"
done
root=$scratch/root
dpkg-deb -x "$deb" "$root"
usr=$root/usr
for f in bin/orvanta bin/orvanta-tracker share/orvanta/frontend/index.html share/orvanta/categories.json \
         share/orvanta/kwin/orvanta-focus.js \
         share/applications/org.orvanta.Orvanta.desktop share/metainfo/org.orvanta.Orvanta.metainfo.xml \
         share/icons/hicolor/scalable/apps/orvanta.svg \
         share/gnome-shell/extensions/orvanta-focus@orvanta.org/metadata.json \
         share/gnome-shell/extensions/orvanta-focus@orvanta.org/extension.js; do
  [ -e "$usr/$f" ] || fail "the package lacks /usr/$f"
done
[ ! -e "$usr/bin/orvanta-bridge-server" ] || fail "a test tool is packaged"
extra=$(ls -A "$usr/share/orvanta" | grep -v -x -e categories.json -e frontend -e kwin || true)
[ -z "$extra" ] || fail "the package holds build files under /usr/share/orvanta: $extra"
dpkg-deb -c "$deb" | grep -q ' \./home\|/root/' && fail "the package writes into a home folder"

# --- Desktop entry, AppStream data, icon --------------------------------------
step "checking the desktop entry, AppStream data and icon"
desktop-file-validate "$usr/share/applications/org.orvanta.Orvanta.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/org.orvanta.Orvanta.metainfo.xml" || fail "appstreamcli validate"
grep -q '^Exec=orvanta$' "$usr/share/applications/org.orvanta.Orvanta.desktop" || fail "the entry does not start orvanta"
python3 "$here/package/icon_lookup.py" /usr/share/icons/hicolor/index.theme "$usr/share/icons/hicolor" orvanta ||
  fail "the icon does not resolve through the hicolor theme"

# --- The installed programs as an ordinary user -------------------------------
home=$scratch/home
mkdir -p "$home/runtime"
chown -R "$user_id" "$home"
chmod 700 "$home/runtime"
data=$home/.local/share/orvanta
user_env=(env HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
          XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/runtime" DISPLAY="$DISPLAY")
log=$data/orvanta.log

step "the installed tracker as an ordinary user"
help=$(timeout 30 "${as_user[@]}" "${user_env[@]}" "$usr/bin/orvanta-tracker" --help)
[[ "$help" == *"Data folder: $data"* ]] || fail "--help does not name the data folder: $help"

# A focused window, so the tracker classifies a program (reading the rules).
xlogo -name pkg-logo -title "Logo window" &
logo=$(window_of pkg-logo) || fail "xlogo did not appear"
timeout 10 xdotool windowactivate --sync "$logo" 2>/dev/null || true

"${as_user[@]}" "${user_env[@]}" "$usr/bin/orvanta-tracker" & tracker=$!
wait_until 60 test -s "$data/categories.json" || fail "the installed tracker did not copy the default rules"
kill -TERM "$tracker"
ended 30 "$tracker" || fail "the installed orvanta-tracker ended with status $? (124: it did not end on SIGTERM)"
[ -f "$data/orvanta.db" ] || fail "no database in the XDG data folder $data"
cmp -s "$data/categories.json" "$usr/share/orvanta/categories.json" ||
  fail "the default rules were not copied from /usr/share/orvanta"
[ "$(stat -c %u "$data/orvanta.db")" = "$user_id" ] || fail "the database does not belong to the user"
[ "$(stat -c %a "$data")" = 700 ] || fail "the data folder is not private: $(stat -c %a "$data")"

# The window: starts, shows the dashboard page from /usr/share/orvanta and
# keeps running (a missing page ends it with an error). It gets a session bus
# of its own (the user cannot reach this session's), whose address is kept so
# the page can be driven through the accessibility tree.
bus_file=$home/session-bus
step "the installed window"
setsid "${as_user[@]}" env -u NO_AT_BRIDGE "${user_env[@]}" dbus-run-session -- \
  sh -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$0"; exec "$@"' "$bus_file" "$usr/bin/orvanta" \
  >"$scratch/window.log" 2>&1 & window=$!
# Searched again and again rather than with --sync: xdotool's waiting search
# ends with an X error when a window it is reading is destroyed meanwhile, as
# the web view's short-lived windows are while the program starts.
shown_or_ended() {
  timeout 10 xdotool search --onlyvisible --name $'^\u0627\u0648\u0631\u0648\u0627\u0646\u062a\u0627$' >/dev/null 2>&1 || ! kill -0 "$window" 2>/dev/null
}
wait_until 120 shown_or_ended && kill -0 "$window" 2>/dev/null ||
  { cat "$scratch/window.log"; fail "the installed window did not appear"; }

# Start with login, turned on from the settings card as a user does: the
# autostart entry must start the installed program, not a build folder's.
app=$(pgrep -P "$window" -x orvanta) || fail "the window's process cannot be found"
desktop=("${as_user[@]}" "${user_env[@]}" DBUS_SESSION_BUS_ADDRESS="$(cat "$bus_file")"
         python3 "$scratch/desktop.py")
entry=$home/.config/autostart/orvanta.desktop
# The box is pressed once it is in the accessibility tree (pressing twice
# would turn the setting off again).
step "turning on start with login"
wait_until 60 timeout 30 "${desktop[@]}" press "$app" startup-toggle ||
  { kill -0 "$window" 2>/dev/null || { cat "$scratch/window.log"; fail "the installed window ended"; }
    fail "the settings card's start-with-login box cannot be found"; }
wait_until 20 test -f "$entry" || fail "turning on start with login wrote no autostart entry"
grep -qxF "Exec=\"$usr/bin/orvanta\"" "$entry" || fail "the autostart entry does not start the installed program: $(cat "$entry")"
step "closing the window"
kill -TERM "$app"
wait_until 30 process_gone "$app" || { cat "$scratch/window.log"; fail "the installed window did not end on SIGTERM"; }
end_window
[ ! -s "$log" ] || ! grep -q ERROR "$log" || fail "errors were logged"
leftovers=$(find "$usr" -newer "$deb" -type f ! -path '*/share/*' ! -name orvanta ! -name orvanta-tracker)
[ -z "$leftovers" ] || fail "files were written beside the installed programs: $leftovers"
echo "package_e2e: all checks passed"
