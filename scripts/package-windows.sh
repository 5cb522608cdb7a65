#!/usr/bin/env bash
# Builds the Windows programs (mingw-w64 cross build, preset "windows") and
# packs them into dist/orvanta-windows-x64-VERSION.zip: orvanta.exe,
# orvanta-tracker.exe and resources/ (the dashboard page with its font and
# chart library, the default rules). Both programs are linked statically, so
# nothing else is needed beside them.
# Usage: scripts/package-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
scripts/fetch-windows-deps.sh
scripts/frontend-deps.sh
command -v zip >/dev/null || { echo "package-windows: zip is missing (scripts/install-deps.sh windows)" >&2; exit 1; }

cmake --preset windows >/dev/null
cmake --build --preset windows -j2 --target orvanta orvanta-tracker orvanta_resources

build=build/windows
version=$(sed -n 's/^project(orvanta VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=orvanta-windows-x64-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
for exe in orvanta.exe orvanta-tracker.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$name/$exe" "$build/$exe"
done
# Only what the programs read; the build's resources folder also holds CMake's
# own files for that folder.
mkdir "$stage/$name/resources"
cp "$build/resources/categories.json" "$stage/$name/resources/"
cp -r "$build/resources/frontend" "$stage/$name/resources/"
for f in resources/frontend/index.html resources/frontend/vendor/chart.umd.min.js resources/categories.json; do
  [ -e "$stage/$name/$f" ] || { echo "package-windows: $f is missing from the build" >&2; exit 1; }
done
mkdir -p dist
rm -f "dist/$name.zip"
(cd "$stage" && zip -qr -X "$OLDPWD/dist/$name.zip" "$name")
echo "dist/$name.zip"
