#!/usr/bin/env bash
# Builds the Release tree with the benchmarks and runs them (or the ones named, e.g. bench_engine).
#
#   scripts/bench.sh [--cores LIST] [NAME...]
#
# --cores runs each benchmark on those cores (a taskset list, e.g. 11-14); without it they run on
# the cores this script was given. The benchmarks pin nothing of their own: a peer they run (vips,
# enfuse, the program) runs on the same cores, so a row at four cores is the whole run under
# `--cores` with four of them, and a row at all cores the run without it.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=""
if [[ "${1:-}" == "--cores" ]]; then
  cores="${2:?--cores takes a core list, as taskset -c takes it}"
  shift 2
fi
bash scripts/install-deps.sh

build=build/release
# ccache reuses objects built with the precompiled headers only with these sloppiness flags.
export CCACHE_SLOPPINESS=pch_defines,time_macros
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVIX_BUILD_TESTS=OFF \
  -DTERVIX_BUILD_FUZZ=OFF -DTERVIX_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)"
run=()
[[ -n "$cores" ]] && run=(taskset -c "$cores")
names=("$@")
if ((${#names[@]} == 0)); then
  mapfile -t names < <(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' -printf '%f\n' | sort)
fi
for n in "${names[@]}"; do
  exe=$(find "$build/bench" -maxdepth 2 -type f -name "$n" | head -1)
  echo "== $n${cores:+ (cores $cores)}"
  "${run[@]}" "$exe" --benchmark_min_time=0.2
done
