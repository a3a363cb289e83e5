#!/usr/bin/env bash
# Builds the Release tree with the benchmarks and runs them (or the ones named, e.g. bench_engine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=build/release
# ccache reuses objects built with the precompiled headers only with these sloppiness flags.
export CCACHE_SLOPPINESS=pch_defines,time_macros
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVIX_BUILD_TESTS=OFF \
  -DTERVIX_BUILD_FUZZ=OFF -DTERVIX_BUILD_BENCH=ON
cmake --build "$build" -j "$(nproc)"
names=("$@")
if ((${#names[@]} == 0)); then
  mapfile -t names < <(find "$build/bench" -maxdepth 2 -type f -executable -name 'bench_*' -printf '%f\n' | sort)
fi
for n in "${names[@]}"; do
  exe=$(find "$build/bench" -maxdepth 2 -type f -name "$n" | head -1)
  echo "== $n"
  "$exe" --benchmark_min_time=0.2
done
