#!/usr/bin/env bash
# Builds the web UI into the given folder: npm ci when the lockfile changed since the last
# install (serialised with a lock so parallel builds share one node_modules), then vite build.
#   ui/scripts/build.sh <output folder>
set -euo pipefail
ui="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
cd "$ui"
bash scripts/ensure-deps.sh
exec node node_modules/vite/bin/vite.js build --logLevel warn --outDir "$out" --emptyOutDir
