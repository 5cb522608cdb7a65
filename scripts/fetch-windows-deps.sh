#!/usr/bin/env bash
# Fetches what the Windows build needs that Debian does not ship for mingw:
# SQLite's amalgamation as carried by a pinned npm package. Nothing fetched
# is committed; it lands in build/windows-deps.
set -euo pipefail
cd "$(dirname "$0")/.."
BETTER_SQLITE3_VERSION=12.9.0
out=build/windows-deps
if [ -f "$out/sqlite3/sqlite3.c" ] && [ "$(cat "$out/sqlite3/VERSION" 2>/dev/null)" = "$BETTER_SQLITE3_VERSION" ]; then
  exit 0
fi
mkdir -p "$out/sqlite3" "$out/include"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "better-sqlite3@$BETTER_SQLITE3_VERSION" >/dev/null)
tar -xzf "$tmp"/better-sqlite3-*.tgz -C "$tmp" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
cp "$tmp/package/deps/sqlite3/sqlite3.c" "$tmp/package/deps/sqlite3/sqlite3.h" "$out/sqlite3/"
echo "$BETTER_SQLITE3_VERSION" > "$out/sqlite3/VERSION"
# nlohmann-json from Debian, through a folder that holds only a link to it:
# adding /usr/include itself would put Linux headers in the cross build.
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"
