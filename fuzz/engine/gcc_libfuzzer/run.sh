#!/usr/bin/env bash
# Runs the engine fuzz targets under Debian's libFuzzer, built as the app's are (see
# fuzz/app/gcc_libfuzzer/run.sh). Usage: fuzz/engine/gcc_libfuzzer/run.sh [seconds] [target...]
#   (targets: layer_params style_params stack_merge chart_file hex_color ...; default layer_params)
set -euo pipefail
TERVIX_FUZZ_MODULE=engine exec bash "$(dirname "$0")/../../app/gcc_libfuzzer/run.sh" "$@"
