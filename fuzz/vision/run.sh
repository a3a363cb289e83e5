#!/usr/bin/env bash
# Runs the vision fuzz targets under Debian's libFuzzer (libclang-rt-14-dev) with the code built
# by g++, as fuzz/io/gcc_libfuzzer/run.sh does: trace-pc/trace-cmp coverage renamed to the
# counters of its cov_shim.c. Only the base and vision sources are compiled (into $TMPDIR), so no
# build folder is needed. Usage: fuzz/vision/run.sh [seconds] [target...]
# (targets: install_record catalog zip_listing tokenizer location_tokens)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("${@:-install_record catalog zip_listing tokenizer location_tokens}")
work="${TMPDIR:-/tmp}/tervix-fuzz-vision"
fuzzer=/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a
[ -f "$fuzzer" ] || { echo "libclang-rt-14-dev is not installed" >&2; exit 1; }
ort="$root/third_party/onnxruntime/include"
[ -f "$ort/onnxruntime_c_api.h" ] || "$root/scripts/fetch-onnxruntime.sh"
flags=(-std=c++23 -O1 -g -fsanitize=address,undefined -fsanitize-coverage=trace-pc,trace-cmp
  -I"$root/src" -I"$work/generated" -isystem "$ort")
mkdir -p "$work/obj" "$work/generated/base"
sed -e 's/@PROJECT_VERSION@/0.0.0/g' "$root/src/base/version.h.in" >"$work/generated/base/version.h"
# The built-in catalogue as the build embeds it.
{
  echo '#include <string_view>'
  echo 'namespace tervix::vision { extern const std::string_view kBuiltinCatalogText;'
  printf 'const std::string_view kBuiltinCatalogText = R"tervixcatalog('
  cat "$root/data/vision/models.json"
  echo ')tervixcatalog"; }'
} >"$work/catalog_data.cpp"
sources=("$root"/src/base/*.cpp "$root"/src/vision/*.cpp "$work/catalog_data.cpp")
objects=()
for s in "${sources[@]}"; do
  o="$work/obj/$(basename "$(dirname "$s")")_$(basename "$s" .cpp).o"
  g++ "${flags[@]}" -c "$s" -o "$o"
  objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc "$o"
  objects+=("$o")
done
gcc -c -O2 "$root/fuzz/io/gcc_libfuzzer/cov_shim.c" -o "$work/cov_shim.o"
for t in ${targets[*]}; do
  g++ "${flags[@]}" -c "$root/fuzz/vision/${t}_fuzz.cpp" -o "$work/fuzz_$t.o"
  objcopy --redefine-sym __sanitizer_cov_trace_pc=tervix_cov_trace_pc "$work/fuzz_$t.o"
  g++ -fsanitize=address,undefined -o "$work/fuzz_$t" "$work/fuzz_$t.o" "${objects[@]}" \
    -ltbb -lfmt -lcrypto -lcurl -lzip -licuuc -ldl -lpthread "$work/cov_shim.o" "$fuzzer" -lstdc++
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  cp -n "$root/fuzz/vision/corpus/$t/"* "$work/$t/corpus/"
  (cd "$work/$t" && "$work/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
     -max_len=65536 -artifact_prefix=artifacts/ -print_final_stats=1 corpus > log.txt 2>&1 &)
done
echo "fuzzing in $work/<target> (log.txt, artifacts/)"
