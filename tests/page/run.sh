#!/usr/bin/env bash
# Browser tests of the dashboard page against the real page files served by
# orvanta-bridge-server from a temporary copy of the build: in Debian's
# chromium (headless, through playwright-core) and in WebKitGTK, the Linux
# window's engine (WebKitWebDriver + MiniBrowser under a private desktop).
# Screenshots go to tests/page/artifacts/.
# Usage: tests/page/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: tests/page/run.sh BUILD_DIR}" && pwd)"

"$root/scripts/frontend-deps.sh"
{ [ -x /usr/bin/chromium ] && command -v WebKitWebDriver >/dev/null; } || "$root/scripts/install-deps.sh" test
for f in orvanta-bridge-server resources/frontend/index.html resources/frontend/vendor/chart.umd.min.js; do
  if [ ! -e "$build/$f" ]; then
    echo "tests/page: $build/$f is missing; build the targets orvanta-bridge-server and orvanta_resources first" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/orvanta-bridge-server" "$work/"
cp -r "$build/resources" "$work/"
mkdir -p "$here/artifacts"

export ORVANTA_PAGE_WORK="$work" ORVANTA_PAGE_ARTIFACTS="$here/artifacts"
node --test --test-concurrency=1 "$here/page.test.mjs" "$here/edit_cards.test.mjs" "$here/datefield.test.mjs" "$here/sync.test.mjs"
"$root/scripts/with-desktop.sh" node --test --test-concurrency=1 "$here/webkit.test.mjs"
