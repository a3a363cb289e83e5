#!/usr/bin/env bash
# Installs the UI's npm packages from the committed lockfile (npm ci) unless the installed set
# already matches it. Safe to run again and from parallel builds.
set -euo pipefail
ui="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ui"
exec 9>"$ui/node_modules.lock"
flock 9
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
have="$(cat node_modules/.tervix-lock-hash 2>/dev/null || true)"
if [ "$want" != "$have" ] || [ ! -d node_modules/vite ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > node_modules/.tervix-lock-hash
fi
