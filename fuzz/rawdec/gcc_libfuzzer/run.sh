#!/usr/bin/env bash
# Runs the RAW structure and codec fuzz targets under Debian's libFuzzer (libclang-rt-14-dev)
# although the code needs g++: the sources are built by g++ with trace-pc/trace-cmp coverage, the
# trace-pc calls are renamed to the counters of fuzz/io/gcc_libfuzzer/cov_shim.c, and libFuzzer's
# main drives the target. The camera-table generator runs at build time, so it comes from an
# uninstrumented build.
# Usage: fuzz/rawdec/gcc_libfuzzer/run.sh [seconds] [target...]
#   (targets: tiff_walk makernote ljpeg dct_tile baseline_jpeg vc5 deflate decode_raw_file
#    opcode_list develop raw_front linear_tile masked_black orf_stream rw2_samples crw_huffman
#    crx_planes cr3_boxes maker_huffman nef_maker_note raf_container fuji_block kodak_codings
#    rpi_capture)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-tiff_walk makernote}")
build="$root/build/fuzz-gcc-rawdec"
tools="$root/build/fuzz-gcc-tools"
work="${TMPDIR:-/tmp}/tervix-fuzz-rawdec"
fuzzer=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
[ -f "$fuzzer" ] || { echo "libclang-rt-14-dev is not installed" >&2; exit 1; }
cmake -S "$root" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVIX_BUILD_TESTS=OFF \
  -DTERVIX_BUILD_FUZZ=OFF >/dev/null
ninja -j4 -C "$tools" tervix_camera_tables >/dev/null
cov="-O1 -g -fsanitize-coverage=trace-pc,trace-cmp"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$cov" \
  -DCMAKE_C_FLAGS_DEBUG="$cov" -DTERVIX_SANITIZE=ON -DTERVIX_BUILD_TESTS=OFF \
  -DTERVIX_CAMERA_TABLES_TOOL="$tools/src/rawdec/tervix_camera_tables" >/dev/null
mkdir -p "$work"
gcc -c -O2 "$root/fuzz/io/gcc_libfuzzer/cov_shim.c" -o "$work/cov_shim.o"
for t in ${targets[*]}; do
  ninja -j4 -C "$build" tervix_raw tervix_rawdec tervix_engine_core tervix_base \
    "fuzz/rawdec/CMakeFiles/fuzz_rawdec_$t.dir/${t}_fuzz.cpp.o" >/dev/null
  for lib in raw rawdec engine_core base; do
    dir=$lib
    [ "$lib" = engine_core ] && dir=engine
    objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc \
      "$build/src/$dir/libtervix_$lib.a" "$work/libtervix_$lib.a"
  done
  objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc \
    "$build/fuzz/rawdec/CMakeFiles/fuzz_rawdec_$t.dir/${t}_fuzz.cpp.o" "$work/fuzz_$t.o"
  g++ -fsanitize=address,undefined -o "$work/fuzz_$t" "$work/fuzz_$t.o" "$work/libtervix_raw.a" \
    "$work/libtervix_rawdec.a" \
    "$work/libtervix_engine_core.a" "$work/libtervix_base.a" -ltbb -lfmt -lz -lpthread \
    "$work/cov_shim.o" "$fuzzer" -lstdc++
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp -n "$root/fuzz/rawdec/corpus/$t/"* "$work/$t/corpus/"
  (cd "$work/$t" && "$work/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
     -max_len=65536 -artifact_prefix=artifacts/ -print_final_stats=1 corpus > log.txt 2>&1 &)
done
echo "fuzzing in $work/<target> (log.txt, artifacts/)"
