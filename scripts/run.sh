#!/usr/bin/env bash
# Builds the program and starts it from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
scripts/frontend-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
exec build/dev/orvanta "$@"
