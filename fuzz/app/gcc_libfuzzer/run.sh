#!/usr/bin/env bash
# Runs the app fuzz targets under Debian's libFuzzer (libclang-rt-14-dev) although the code needs
# g++: the sources are built by g++ with trace-pc/trace-cmp coverage, the trace-pc calls of every
# project object and library are renamed to the counters of fuzz/io/gcc_libfuzzer/cov_shim.c, and
# the target is linked with its own link line, libFuzzer's main in place of the replay driver.
# Usage: fuzz/app/gcc_libfuzzer/run.sh [seconds] [target...]
#   (TERVIX_FUZZ_MODULE=engine runs fuzz/engine's targets the same way: fuzz/engine/gcc_libfuzzer)
#   (TERVIX_FUZZ_MODULE=base runs fuzz/base's JSON reader the same way, =graph fuzz/graph's
#    parameter records and =catalog fuzz/catalog's path texts)
#   (targets: a fuzz/<module>/NAME_fuzz.cpp's NAME, as page_socket api_session api_request args
#    trash_manifest preset_files chart_files tone_profile_files docs_names picked_paths
#    page_selector stored_graph share_request recipe_read recipe_write ipc_script; a target's
#    libraries under tools/, as ipc_script's WebSocket client, are built and renamed too)
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
seconds="${1:-600}"
shift || true
module="${TERVIX_FUZZ_MODULE:-app}"
case "$module" in
  app) defaults="page_socket api_session" ;;
  engine) defaults="layer_params" ;;
  base) defaults="json" ;;
  graph) defaults="param_records" ;;
  catalog) defaults="path_text" ;;
  *) echo "unknown fuzz module $module" >&2; exit 2 ;;
esac
targets=("${@:-$defaults}")
build="$root/build/fuzz-gcc-$module"
work="${TMPDIR:-/tmp}/tervix-fuzz-$module"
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
mkdir -p "$work/objects"
gcc -c -O2 "$root/fuzz/io/gcc_libfuzzer/cov_shim.c" -o "$work/cov_shim.o"
for t in ${targets[*]}; do
  target="fuzz/$module/fuzz_${module}_$t"
  # The last command of the target is its link; its words are relative to the build folder. Its
  # objects and project libraries are built, never the target itself (the replay link would miss
  # the coverage counters).
  read -r -a words <<<"$(ninja -C "$build" -t commands "$target" | tail -1)"
  inputs=()
  for word in "${words[@]}"; do
    case "$word" in *.o|src/*.a|tools/*.a) inputs+=("$word") ;; esac
  done
  ninja -C "$build" -j4 "${inputs[@]}" >/dev/null
  link=()
  next_is_output=0
  for word in "${words[@]}"; do
    if [ "$next_is_output" = 1 ]; then
      link+=("$work/fuzz_$t")
      next_is_output=0
      continue
    fi
    case "$word" in
      :|'&&') ;;
      -o) link+=("-o"); next_is_output=1 ;;
      *replay_main.cpp.o) link+=("$work/cov_shim.o" "$fuzzer") ;;
      *.o|src/*.a|tools/*.a)
        copy="$work/objects/$(echo "$word" | tr '/' '_')"
        objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc "$build/$word" "$copy"
        link+=("$copy") ;;
      *) link+=("$word") ;;
    esac
  done
  (cd "$build" && "${link[@]}" -lstdc++)
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  if [ -d "$root/fuzz/$module/corpus/$t" ]; then cp -n "$root/fuzz/$module/corpus/$t/"* "$work/$t/corpus/"; fi
  (cd "$work/$t" && "$work/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
     -max_len=65536 -artifact_prefix=artifacts/ -print_final_stats=1 corpus > log.txt 2>&1 &)
done
echo "fuzzing in $work/<target> (log.txt, artifacts/)"
