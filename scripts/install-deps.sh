#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; packages already
# present are skipped, so a second run costs a second.
# Usage: scripts/install-deps.sh [build|test|windows]...   (default: build test)
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ pkg-config
  libsqlite3-dev nlohmann-json3-dev libicu-dev libx11-dev libxres-dev libxss-dev
  libcurl4-openssl-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsecret-1-dev libnotify-dev
  libwayland-dev libwayland-bin wayland-protocols plasma-wayland-protocols
  librsvg2-bin dpkg-dev file
)
test_pkgs=(
  xvfb openbox xdotool wmctrl x11-utils x11-apps xterm
  dbus dbus-bin gnome-keyring libsecret-tools
  openssl time python3 chromium at-spi2-core webkit2gtk-driver
  desktop-file-utils appstream imagemagick
  sway foot wtype weston python3-gi gir1.2-gtk-3.0 xwayland
  gnome-shell kwin-wayland libglib2.0-bin
  syncthing iproute2 curl
)
windows_pkgs=(
  g++-mingw-w64-x86-64-posix wine64 xvfb zip
)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build test)

wanted=()
for g in "${groups[@]}"; do
  case "$g" in
    build) wanted+=("${build_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    windows) wanted+=("${windows_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$g'" >&2; exit 2 ;;
  esac
done

missing=()
# Node.js may come from elsewhere than Debian (it ships its own npm); only add
# Debian's when there is none at all.
if [[ " ${groups[*]} " == *" test "* ]] && ! command -v npm >/dev/null 2>&1; then
  wanted+=(nodejs npm)
fi
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
