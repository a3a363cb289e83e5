#!/usr/bin/env bash
# Prints the slowest translation units of a build and the build's total time, from Ninja's log.
#   scripts/build-times.sh [BUILD_DIR] [COUNT]     (defaults: build/test, 20)
# Every step runs on one core, so the sum of the steps is the build's processor time when the
# machine had cores to spare; on a shared machine time single units with the compile command from
# BUILD_DIR/compile_commands.json instead. Only the latest run of each step counts: build from a
# cold directory (with CCACHE_DISABLE=1) to see every unit.
set -euo pipefail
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
