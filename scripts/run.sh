#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the Release program and runs it. Safe to run again.
# Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVIX_BUILD_TESTS=OFF -DTERVIX_BUILD_FUZZ=OFF
cmake --build "$build" -j "$(nproc)"
exec "$build/tools/tervix-dev/tervix-dev" "$@"
