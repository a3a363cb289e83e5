#!/usr/bin/env bash
# Runs the io fuzz targets under Debian's libFuzzer (libclang-rt-14-dev) although the code needs g++
# (clang 14 cannot compile std::expected): the sources are built by g++ with trace-pc/trace-cmp
# coverage, the trace-pc calls are renamed to the counters of cov_shim.c, and libFuzzer's main drives
# the target. Usage: fuzz/io/gcc_libfuzzer/run.sh [seconds] [target...]   (targets: tiff_dir icc orientation)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-tiff_dir icc orientation}")
build="$root/build/fuzz-gcc"
work="${TMPDIR:-/tmp}/tervix-fuzz-io"
fuzzer=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
[ -f "$fuzzer" ] || { echo "libclang-rt-14-dev is not installed" >&2; exit 1; }
cov="-O1 -g -fsanitize-coverage=trace-pc,trace-cmp"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$cov" \
  -DCMAKE_C_FLAGS_DEBUG="$cov" -DTERVIX_SANITIZE=ON -DTERVIX_BUILD_TESTS=OFF >/dev/null
mkdir -p "$work"
gcc -c -O2 "$root/fuzz/io/gcc_libfuzzer/cov_shim.c" -o "$work/cov_shim.o"
for t in ${targets[*]}; do
  ninja -C "$build" tervix_io "fuzz/io/CMakeFiles/fuzz_io_$t.dir/fuzz_$t.cpp.o" >/dev/null
  for lib in io engine graph; do
    objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc \
      "$build/src/$lib/libtervix_$lib.a" "$work/libtervix_$lib.a"
  done
  objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc \
    "$build/fuzz/io/CMakeFiles/fuzz_io_$t.dir/fuzz_$t.cpp.o" "$work/fuzz_$t.o"
  g++ -fsanitize=address,undefined -o "$work/fuzz_$t" "$work/fuzz_$t.o" "$work/libtervix_io.a" \
    "$work/libtervix_engine.a" "$work/libtervix_graph.a" -ltbb -lfmt -ljpeg -lpng16 -ltiff -lwebpdemux \
    -lwebp -lgif -lz -lpthread "$work/cov_shim.o" "$fuzzer" -lstdc++
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp -n "$root/fuzz/io/corpus/$t/"* "$work/$t/corpus/"
  (cd "$work/$t" && "$work/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
     -max_len=65536 -artifact_prefix=artifacts/ -print_final_stats=1 corpus > log.txt 2>&1 &)
done
echo "fuzzing in $work/<target> (log.txt, artifacts/)"
