#!/usr/bin/env bash
# Runs the README's test command (.ci/run) from a fresh clone as CI would, on chosen cores, and
# prints each phase's wall and processor time.
#
#   scripts/ci-time.sh [--cpus LIST] [--cold] [--hog] [--runs K] [--keep] [--slot NAME] [REF]
#
#   --cpus LIST  the cores to run on, as taskset takes them (default: every core); `nproc` inside
#                the run then counts only these, so the build and the suites size themselves to them
#   --cold       ccache off (CCACHE_DISABLE=1), as on a new machine; default: the user's ccache,
#                warm from earlier builds
#   --hog        one busy loop pinned to each of those cores beside the run, to catch tests that
#                depend on the machine being fast and idle (the run is slower, never red)
#   --runs K     K consecutive runs (default 1); stops at the first red one
#   --keep       keep the clone (default: removed after a green run)
#   --slot NAME  clone into ci-time-NAME every run, replacing the clone an earlier run left there,
#                as a CI machine reuses its workspace; a warm ccache only hits from the same
#                folder, since the batch files and the precompiled header name their sources by
#                absolute path
#   REF          the commit to test (default HEAD); uncommitted changes are not part of the clone
#
# The clone goes beside this repository (so ../shared resolves as it does for the repository) as
# ci-time-<ref>-<n> with its log ci-time-<ref>-<n>.log beside it (with --slot: ci-time-NAME, logs
# ci-time-NAME-<run>.log).
# The summary's processor time is user + sys of every process a phase ran.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

cpus=""
cold=0
hog=0
runs=1
keep=0
slot=""
ref=HEAD
while (($#)); do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --cold) cold=1; shift ;;
    --hog) hog=1; shift ;;
    --runs) runs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --slot) slot=$2; shift 2 ;;
    -h|--help) sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "ci-time.sh: unknown option $1" >&2; exit 2 ;;
    *) ref=$1; shift ;;
  esac
done
commit=$(git -C "$repo" rev-parse --short "$ref")
taskset_cmd=()
[ -n "$cpus" ] && taskset_cmd=(taskset -c "$cpus")

hogs=()
stop_hogs() {
  ((${#hogs[@]})) && kill "${hogs[@]}" 2>/dev/null || true
  hogs=()
}
trap stop_hogs EXIT

start_hogs() {
  local list
  if [ -n "$cpus" ]; then
    # Expand "0,1" or "0-3,6" into single cores.
    list=$(python3 -c 'import sys
out=[]
for part in sys.argv[1].split(","):
    a,_,b=part.partition("-")
    out+=range(int(a),int(b or a)+1)
print(" ".join(map(str,out)))' "$cpus")
  else
    list=$(seq 0 $(($(nproc) - 1)))
  fi
  for c in $list; do
    taskset -c "$c" bash -c 'while :; do :; done' &
    hogs+=($!)
  done
}

status=0
for ((run = 1; run <= runs; run++)); do
  if [ -n "$slot" ]; then
    clone="$(cd "$repo/.." && pwd)/ci-time-$slot"
    rm -rf "$clone"
    log="$clone-$run.log"
  else
    n=1
    while [ -e "$repo/../ci-time-$commit-$n" ] || [ -e "$repo/../ci-time-$commit-$n.log" ]; do
      n=$((n + 1))
    done
    clone="$(cd "$repo/.." && pwd)/ci-time-$commit-$n"
    log="$clone.log"
  fi
  git clone -q "$repo" "$clone"
  git -C "$clone" checkout -q "$commit"
  ((hog)) && start_hogs
  env_vars=(CI=true)
  ((cold)) && env_vars+=(CCACHE_DISABLE=1)
  echo "ci-time: run $run of $runs, $commit, cores ${cpus:-all} ($( "${taskset_cmd[@]}" nproc) counted)," \
       "ccache $( ((cold)) && echo off || echo warm)$( ((hog)) && echo ', busy loops beside')," \
       "log $log"
  start=$(date +%s.%N)
  rc=0
  (cd "$clone" && env "${env_vars[@]}" /usr/bin/time -f 'ci-time total: %e s wall, %U s user, %S s sys' \
      "${taskset_cmd[@]}" bash .ci/run) >"$log" 2>&1 || rc=$?
  stop_hogs
  end=$(date +%s.%N)
  grep -E '^(test.sh phase|ci-time total)' "$log" | while IFS= read -r line; do
    # "test.sh phase NAME: W s wall, U s user, S s sys" -> minutes, processor = user + sys
    python3 - "$line" <<'EOF'
import re, sys
line = sys.argv[1]
m = re.match(r'(?:test\.sh phase (\S+)|ci-time (total)): ([\d.]+) s wall, ([\d.]+) s user, ([\d.]+) s sys', line)
if m:
    name = m.group(1) or m.group(2)
    wall, user, sys_ = map(float, m.group(3, 4, 5))
    print(f"  {name:<10} {wall / 60:6.1f} min wall  {(user + sys_) / 60:7.1f} min processor"
          f" ({user:.0f} + {sys_:.0f} s)")
EOF
  done
  if ((rc)); then
    echo "ci-time: run $run RED (exit $rc) after $(python3 -c "print(round(($end-$start)/60,1))") min; the clone and log are kept: $clone"
    status=$rc
    break
  fi
  echo "ci-time: run $run green after $(python3 -c "print(round(($end-$start)/60,1))") min"
  ((keep)) || rm -rf "$clone"
done
exit "$status"
