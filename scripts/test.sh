#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every C++ test, then the web UI's tests: the type check, the
# unit tests (vitest) and the end-to-end tests (Playwright driving headless Chromium against the
# real program in browser mode). Safe to run again.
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
  -DTERVIX_SANITIZE=ON -DTERVIX_SHARED_MODULES=ON -DTERVIX_BUILD_TESTS=ON -DTERVIX_BUILD_BENCH=OFF -DTERVIX_WERROR=ON
phase build cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
# The C++ tests and the web UI's tests run side by side. The end-to-end tests spend most of their
# time waiting on the program and the browser (on two cores they keep the processor half busy), so
# the C++ tests, which keep every core busy, run beside them and take the rest, at a slightly lower
# priority (nice 3: the end-to-end tests get about twice their share when both want a core, while
# other work on a busy machine does not starve the C++ tests). ctest writes to
# build/test/ctest.log, printed here when it ends.
# Twice as many test processes as cores on a small machine: many cases wait on a program they
# started, a socket or the disk, and on two cores -j4 finishes the suite in about two thirds of the
# time -j2 takes. On a big one a few more than its cores keep it busy without crowding memory.
ctest_jobs=$((jobs < 4 ? jobs * 2 : jobs + 2))
ctest_log="$build/ctest.log"
to_log() {
  local log=$1
  shift
  "$@" >"$log" 2>&1
}
# In a process group of its own (job control on for this one command), so that stopping this
# script early stops every test process with it.
set -m
phase ctest to_log "$ctest_log" nice -n 3 \
  ctest --test-dir "$build" -j "$ctest_jobs" --output-on-failure --no-tests=error </dev/null &
ctest_pid=$!
set +m
stop_ctest() { kill -- "-$ctest_pid" 2>/dev/null || true; }
trap stop_ctest EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
echo "test.sh: the C++ tests run beside the UI's tests; their output: $ctest_log"

ui_status=0
ui_tests() {
  # Web UI: npm packages from the committed lockfile (installed by the build above when needed).
  phase ui-deps bash ui/scripts/ensure-deps.sh || return
  # The node-table contract test reads the registry from the developer tool built above.
  export TERVIX_DEV="$PWD/$build/tools/tervix-dev/tervix-dev"
  phase tsc node ui/node_modules/typescript/bin/tsc -p ui --noEmit || return
  (cd ui && phase vitest node node_modules/vitest/vitest.mjs run) || return
  # End-to-end files two at a time on a small machine, more on a big one (at most six: each holds
  # a sanitizer program and a browser in memory). Each file starts its own program (own home, any
  # free port, own X display) and browser and waits for the states it checks, so files share
  # nothing; most of a file's time is spent waiting on the program and the browser, so on two
  # cores two files take about two thirds of the time one at a time does. A test that hangs is
  # ended after 15 minutes.
  local e2e_jobs=$((jobs < 4 ? 2 : (jobs / 2 > 6 ? 6 : jobs / 2)))
  TERVIX_BIN="$PWD/$build/src/app/tervix" phase e2e node --test --test-concurrency="$e2e_jobs" \
    --test-timeout=900000 tests/e2e/ ui/e2e/
}
ui_tests || ui_status=$?

ctest_status=0
wait "$ctest_pid" || ctest_status=$?
trap - EXIT
echo "test.sh: the C++ tests' output ($ctest_log):"
cat "$ctest_log"
if ((ctest_status || ui_status)); then
  echo "test.sh: FAILED: the C++ tests exited with $ctest_status, the UI's tests with $ui_status" >&2
  exit 1
fi
