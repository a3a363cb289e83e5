#!/usr/bin/env python3
"""Runs every benchmark program of a build tree once, at its smallest size: a smoke run.

  scripts/bench-smoke.py BUILD_DIR [--jobs N] [--timeout S] [NAME_RE]

For each bench_* program under BUILD_DIR/bench (run from BUILD_DIR, as ctest runs the tests) it
lists the benchmarks, keeps one row of each family (the first name segment), the one whose numbers
multiply to the smallest size (the first listed where they tie), and runs those rows for one
iteration each with TERVIX_BENCH_SMOKE=1 set, which the benchmarks' own fixtures read to make
their inputs small. A program passes when it ends with status 0 and prints every row it was asked
for without an error. A program with a main of its own (no Google Benchmark runner) is run once
as it is, with the same setting, and passes when it ends with status 0 having printed something.
No speed is judged: the run only shows that each benchmark still builds, starts, finds its peers
and prints its rows.

Prints one line a program with its time, then the failures with their output; exits 1 when one
failed.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time

MAX_OUTPUT_BYTES = 1 << 20


def programs(build):
    found = []
    for dirpath, _, names in os.walk(os.path.join(build, 'bench')):
        for name in names:
            path = os.path.join(dirpath, name)
            if name.startswith('bench_') and os.access(path, os.X_OK) and os.path.isfile(path):
                found.append(path)
    return sorted(found, key=os.path.basename)


def size_of(name):
    """The product of the numbers among a row's name segments after the family's (1 for none)."""
    product = 1
    for segment in name.split('/')[1:]:
        value = segment.split(':', 1)[-1]
        if re.fullmatch(r'\d+', value) and not segment.startswith(('iterations:', 'repeats:',
                                                                    'threads:', 'min_time:')):
            product *= max(int(value), 1)
    return product


def smallest_rows(names):
    chosen = {}
    for index, name in enumerate(names):
        family = name.split('/', 1)[0]
        key = (size_of(name), index)
        if family not in chosen or key < chosen[family][0]:
            chosen[family] = (key, name)
    return [name for _, name in sorted(chosen.values())]


def runs_google_benchmark(path):
    listed = subprocess.run(['nm', '-C', path], capture_output=True, text=True).stdout
    return 'benchmark::RunSpecifiedBenchmarks' in listed


def run(cmd, env, timeout, cwd):
    try:
        done = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout, cwd=cwd)
        out = (done.stdout + done.stderr)[-MAX_OUTPUT_BYTES:].decode('utf-8', 'replace')
        return done.returncode, out
    except subprocess.TimeoutExpired as e:
        out = ((e.stdout or b'') + (e.stderr or b''))[-MAX_OUTPUT_BYTES:].decode('utf-8', 'replace')
        return None, out


def smoke(path, timeout, cwd):
    env = dict(os.environ, TERVIX_BENCH_SMOKE='1')
    start = time.monotonic()
    if not runs_google_benchmark(path):
        code, out = run([path], env, timeout, cwd)
        took = time.monotonic() - start
        if code is None:
            return path, False, took, f'did not end within {timeout} s:\n' + out
        if code != 0 or not out.strip():
            return path, False, took, f'ended with status {code}\n' + out
        return path, True, took, ''
    code, listed = run([path, '--benchmark_list_tests=true'], env, timeout, cwd)
    if code != 0:
        return path, False, time.monotonic() - start, 'could not list its benchmarks:\n' + listed
    names = [line.strip() for line in listed.splitlines() if line.strip()]
    rows = smallest_rows(names)
    if not rows:
        return path, False, time.monotonic() - start, 'lists no benchmark'
    pattern = '^(' + '|'.join(re.escape(r) for r in rows) + ')$'
    code, out = run([path, f'--benchmark_filter={pattern}', '--benchmark_min_time=0.000001',
                     '--benchmark_repetitions=1'], env, timeout, cwd)
    took = time.monotonic() - start
    if code is None:
        return path, False, took, f'did not end within {timeout} s:\n' + out
    problems = []
    if code != 0:
        problems.append(f'ended with status {code}')
    for row in rows:
        lines = [line for line in out.splitlines() if line.startswith(row + ' ') or line == row]
        if not lines:
            problems.append(f'printed no row {row}')
        elif any('ERROR OCCURRED' in line for line in lines):
            problems.append(f'row {row} failed')
    return path, not problems, took, '; '.join(problems) + ('\n' + out if problems else '')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('build')
    ap.add_argument('only', nargs='?', help='run only the programs whose name this matches')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    ap.add_argument('--timeout', type=float, default=900)
    a = ap.parse_args()
    found = programs(a.build)
    if a.only:
        found = [p for p in found if re.search(a.only, os.path.basename(p))]
    if not found:
        print(f'no benchmark programs under {a.build}/bench', file=sys.stderr)
        return 1
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(a.jobs, 1)) as pool:
        build = os.path.abspath(a.build)
        for path, ok, took, detail in pool.map(lambda p: smoke(p, a.timeout, build), found):
            print(f'{"ok  " if ok else "FAIL"} {os.path.basename(path)} ({took:.1f} s)', flush=True)
            if not ok:
                failures.append((path, detail))
    for path, detail in failures:
        print(f'\n== {os.path.basename(path)}: {detail}')
    print(f'\n{len(found) - len(failures)} of {len(found)} benchmark programs ran their rows')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
