#!/usr/bin/env bash
# Prints the slowest translation units of a build and the build's total time.
#   scripts/build-times.sh [BUILD_DIR] [COUNT]     (defaults: build/test, 20)
#       from Ninja's log: each step's wall time. Every step runs on one core, so the sum of the
#       steps is the build's processor time when the machine had cores to spare. Only the latest
#       run of each step counts: build from a cold directory (with CCACHE_DISABLE=1) to see every
#       unit.
#   scripts/build-times.sh --cpu LOG [COUNT]
#       from a log written by the compiler launcher below: each unit's processor time (user +
#       system), which a loaded machine inflates far less than wall time.
#   scripts/build-times.sh --launch LOG COMPILER ARGS...
#       the compiler launcher: runs the compiler under /usr/bin/time and appends the unit's
#       processor time to LOG. Configure a cold tree with it (absolute paths), then build:
#         cmake ... -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/scripts/build-times.sh;--launch;$PWD/cpu.log"
#                   -DCMAKE_C_COMPILER_LAUNCHER="$PWD/scripts/build-times.sh;--launch;$PWD/cpu.log"
set -euo pipefail

if [ "${1:-}" = "--launch" ]; then
  log=$2
  shift 2
  out=unknown
  prev=
  for arg in "$@"; do
    [ "$prev" = "-o" ] && out=$arg
    prev=$arg
  done
  times=$(mktemp)
  status=0
  /usr/bin/time -o "$times" -f "%U %S" "$@" || status=$?
  # One short write per unit: appends from parallel compilers do not interleave.
  printf '%s %s\n' "$(tail -n 1 "$times")" "$out" >>"$log"
  rm -f "$times"
  exit "$status"
fi

if [ "${1:-}" = "--cpu" ]; then
  log=${2:?usage: build-times.sh --cpu LOG [COUNT]}
  count=${3:-20}
  [ -f "$log" ] || { echo "no launcher log at $log" >&2; exit 1; }
  awk -v count="$count" '
    NF >= 3 { s[$3] = $1 + $2 }
    END {
      n = 0; total = 0
      for (out in s) { total += s[out]; rows[n++] = sprintf("%10.2f  %s", s[out], out) }
      cmd = "sort -rn | head -n " count
      printf "%10s  %s\n", "cpu s", "translation unit"
      for (i = 0; i < n; i++) print rows[i] | cmd
      close(cmd)
      printf "\n%d compiles (precompiled headers too): %.1f min of processor time\n", n, total / 60
    }' "$log"
  exit 0
fi

build=${1:-build/test}
count=${2:-20}
log="$build/.ninja_log"
[ -f "$log" ] || { echo "no Ninja log in $build (build it with Ninja first)" >&2; exit 1; }
awk -v count="$count" '
  BEGIN { FS = "\t" }
  /^#/ { next }
  NF >= 4 { ms[$4] = $2 - $1 }
  END {
    n = 0; total = 0; units = 0; unit_total = 0
    for (out in ms) {
      total += ms[out]
      if (out ~ /\.o$/) { units++; unit_total += ms[out]; rows[n++] = sprintf("%10.2f  %s", ms[out] / 1000, out) }
    }
    cmd = "sort -rn | head -n " count
    printf "%10s  %s\n", "seconds", "translation unit"
    for (i = 0; i < n; i++) print rows[i] | cmd
    close(cmd)
    printf "\n%d translation units: %.1f min; all %d steps (links and generators too): %.1f min\n",
      units, unit_total / 60000, length(ms), total / 60000
  }' "$log"
