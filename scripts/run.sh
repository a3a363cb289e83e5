#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the Release program (with the web UI embedded) and
# starts it: native windows where there is a display, otherwise browser mode, which prints the
# address to open. Safe to run again. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build/release
# ccache reuses objects built with the precompiled headers only with these sloppiness flags.
export CCACHE_SLOPPINESS=pch_defines,time_macros
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVIX_BUILD_TESTS=OFF -DTERVIX_BUILD_FUZZ=OFF
cmake --build "$build" --target tervix -j "$(nproc)"
exec "$build/src/app/tervix" "$@"
