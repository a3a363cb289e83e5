#!/usr/bin/env bash
# Runs the io fuzz targets under Debian's libFuzzer (libclang-rt-14-dev) although the code needs
# g++ (clang 14 cannot compile std::expected): the sources are built by g++ with trace-pc/trace-cmp
# coverage, the trace-pc calls are renamed to the counters of cov_shim.c, and libFuzzer's main
# drives the target. Usage: fuzz/io/gcc_libfuzzer/run.sh [seconds] [target...]
# (targets: decode tiff_dir icc orientation metadata xmp icc_header lens_file gain_table
#  system_codec)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-decode tiff_dir icc orientation}")
# The libraries the io targets link, in link order (io builds on the RAW front end's records, the
# engine with its core and the graph records, and the base).
libs=(io/libtervix_io raw/libtervix_raw rawdec/libtervix_rawdec engine/libtervix_engine
  engine/libtervix_engine_core graph/libtervix_graph base/libtervix_base)
targets_of_libs=()
for lib in "${libs[@]}"; do targets_of_libs+=("${lib##*/lib}"); done
build="$root/build/fuzz-gcc"
work="${TMPDIR:-/tmp}/tervix-fuzz-io"
fuzzer=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
[ -f "$fuzzer" ] || { echo "libclang-rt-14-dev is not installed" >&2; exit 1; }
cov="-O1 -g -fsanitize-coverage=trace-pc,trace-cmp"
# The camera-table generator cannot run with the coverage flags: a plain build makes it.
plain="$root/build/fuzz-gcc-tools"
cmake -S "$root" -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVIX_BUILD_TESTS=OFF \
  -DTERVIX_BUILD_FUZZ=OFF >/dev/null
ninja -C "$plain" -j4 tervix_camera_tables >/dev/null
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$cov" \
  -DCMAKE_C_FLAGS_DEBUG="$cov" -DTERVIX_SANITIZE=ON -DTERVIX_BUILD_TESTS=OFF \
  -DTERVIX_CAMERA_TABLES_TOOL="$plain/src/rawdec/tervix_camera_tables" >/dev/null
mkdir -p "$work"
gcc -c -O2 "$root/fuzz/io/gcc_libfuzzer/cov_shim.c" -o "$work/cov_shim.o"
for t in ${targets[*]}; do
  ninja -C "$build" -j4 "${targets_of_libs[@]}" "fuzz/io/CMakeFiles/fuzz_io_$t.dir/fuzz_$t.cpp.o" \
    >/dev/null
  linked=()
  for lib in "${libs[@]}"; do
    objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc \
      "$build/src/$lib.a" "$work/${lib##*/}.a"
    linked+=("$work/${lib##*/}.a")
  done
  objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc \
    "$build/fuzz/io/CMakeFiles/fuzz_io_$t.dir/fuzz_$t.cpp.o" "$work/fuzz_$t.o"
  g++ -fsanitize=address,undefined -o "$work/fuzz_$t" "$work/fuzz_$t.o" "${linked[@]}" -ltbb -lfmt \
    -ljpeg -lpng16 -ltiff -lwebpdemux -lwebp -lgif -lheif -llcms2 $(pkg-config --libs OpenEXR) -lz -ldl \
    -lpthread "$work/cov_shim.o" "$fuzzer" \
    -lstdc++
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp -n "$root/fuzz/io/corpus/$t/"* "$work/$t/corpus/"
  (cd "$work/$t" && "$work/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
     -max_len=65536 -artifact_prefix=artifacts/ -print_final_stats=1 corpus > log.txt 2>&1 &)
done
echo "fuzzing in $work/<target> (log.txt, artifacts/)"
