#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer (the benchmarks too), runs every C++ test, every benchmark program once
# at its smallest size, then the web UI's tests: the type check, the unit tests (vitest) and the
# end-to-end tests (Playwright driving headless Chromium against the real program in browser
# mode). Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each phase prints one line on standard error when it ends: "test.sh phase NAME: W s wall, U s
# user, S s sys" (the processor time of everything the phase ran). scripts/ci-time.sh reads them.
phase() {
  local TIMEFORMAT="test.sh phase $1: %R s wall, %U s user, %S s sys"
  shift
  time "$@"
}

phase install bash scripts/install-deps.sh

jobs=$(nproc)
build=build/test
# Let ccache share objects between clones of the repository in other folders, precompiled
# headers included. Line tables (-g1) are enough for sanitizer reports and keep objects and links
# small; -Og compiles about 40% faster than -O1 under the sanitizers and keeps their checks. The
# source folders' libraries are shared, so the test programs don't each carry a copy of them.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
phase configure cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1" \
  -DTERVIX_SANITIZE=ON -DTERVIX_SHARED_MODULES=ON -DTERVIX_BUILD_TESTS=ON -DTERVIX_BUILD_BENCH=ON -DTERVIX_WERROR=ON
phase build cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# Twice as many test processes as cores on a small machine: many cases wait on a program they
# started, a socket or the disk, and on two cores -j4 finishes the suite in about two thirds of the
# time -j2 takes. On a big one a few more than its cores keep it busy without crowding memory.
# (Running the C++ tests beside the end-to-end tests instead took longer on two cores: the two
# suites crowd each other's caches and memory more than the end-to-end tests' waits leave free.)
ctest_jobs=$((jobs < 4 ? jobs * 2 : jobs + 2))
phase ctest ctest --test-dir "$build" -j "$ctest_jobs" --output-on-failure --no-tests=error
# Every benchmark program once, its smallest row of each benchmark for one iteration on small
# inputs (TERVIX_BENCH_SMOKE=1): it must start, find its peers and print its rows; no speed is
# judged here (the figures come from the Release tree, scripts/bench.sh).
phase bench-smoke python3 scripts/bench-smoke.py "$build" --jobs "$ctest_jobs"

# Web UI: npm packages from the committed lockfile (installed by the build above when needed).
phase ui-deps bash ui/scripts/ensure-deps.sh
# The node-table contract test reads the registry from the developer tool built above.
export TERVIX_DEV="$PWD/$build/tools/tervix-dev/tervix-dev"
phase tsc node ui/node_modules/typescript/bin/tsc -p ui --noEmit
(cd ui && phase vitest node node_modules/vitest/vitest.mjs run)
# End-to-end files two at a time on a small machine, more on a big one (at most six: each holds a
# sanitizer program and a browser in memory). Each file starts its own program (own home, any free
# port, own X display) and browser and waits for the states it checks, so files share nothing. On
# two cores two files keep both cores busy (the sanitizer program, the browser and the test runner
# between them): three at a time took as long. A test that hangs is ended after 15 minutes.
e2e_jobs=$((jobs < 4 ? 2 : (jobs / 2 > 6 ? 6 : jobs / 2)))
TERVIX_BIN="$PWD/$build/src/app/tervix" phase e2e node --test --test-concurrency="$e2e_jobs" \
  --test-timeout=900000 tests/e2e/ ui/e2e/
