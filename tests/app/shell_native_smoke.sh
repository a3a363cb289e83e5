#!/usr/bin/env bash
# Native smoke run: the real program opens its main window (GTK + WebKitGTK) on a virtual X
# display, writes a screenshot of the page, closes the window as a user would and must end with
# exit code 0, leaving ".window-state.json" behind; a second run starts from that state. The first
# run finds a state file in an older layout: it starts at its own geometry and writes the file anew.
#   shell_native_smoke.sh <tervix executable>
set -euo pipefail
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed: native smoke run skipped"
  exit 77
fi
bin="$1"
tmp="$(mktemp -d)"
# The web view's helper processes end a moment after the program and may still write their shader
# cache while the folder goes: the clean-up tries again and never decides the run's result.
cleanup() {
  rm -rf "$tmp" 2>/dev/null || { sleep 2; rm -rf "$tmp" 2>/dev/null; } || true
}
trap cleanup EXIT
mkdir -m 700 "$tmp/run"
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export XDG_RUNTIME_DIR="$tmp/run" TERVIX_SHELL=native TERVIX_SHELL_PORT=0
# The toolkit and the web view keep process-lifetime allocations that leak detection would list;
# the program ends through _exit after the shutdown in any case.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
state="$tmp/data/com.zorvane.tervix/.window-state.json"
mkdir -p "$(dirname "$state")"
printf '{"main":{"height":900,"maximized":false,"width":1440,"x":-20,"y":35}}' >"$state"
for run in 1 2; do
  shot="$tmp/main-$run.png"
  set +e
  TERVIX_SMOKE_SCREENSHOT="$shot" timeout 120 xvfb-run -a -s "-screen 0 1600x1000x24" "$bin" >"$tmp/out.txt" 2>"$tmp/err.txt"
  code=$?
  set -e
  if [ "$code" -ne 0 ]; then
    echo "run $run ended with $code"; cat "$tmp/err.txt"; exit 1
  fi
  if [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    echo "run $run wrote no PNG screenshot"; cat "$tmp/err.txt"; exit 1
  fi
  # A blank window compresses to almost nothing; the drawn page does not.
  if [ "$(stat -c %s "$shot")" -lt 4000 ]; then
    echo "run $run: the screenshot looks blank ($(stat -c %s "$shot") bytes)"; exit 1
  fi
  grep -q '"main"' "$state" || { echo "run $run left no window state"; exit 1; }
  for key in width height x y prev_x prev_y maximized visible decorated fullscreen; do
    grep -q "\"$key\"" "$state" || { echo "window state lacks $key"; cat "$state"; exit 1; }
  done
  if [ "$run" = 1 ] && ! grep -q "window state not restored" "$tmp/err.txt"; then
    echo "run 1 did not report the older state file"; cat "$tmp/err.txt"; exit 1
  fi
  if [ "$run" = 2 ] && grep -q "window state not restored" "$tmp/err.txt"; then
    echo "run 2 could not read the state file run 1 wrote"; cat "$tmp/err.txt"; cat "$state"; exit 1
  fi
done
echo "native smoke run: ok"
