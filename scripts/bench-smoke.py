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

Prints one line a program with its wall and processor time (its own and its children's), then
the failures with their output and the totals; exits 1 when one failed.
"""
import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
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


def posix_escape(text):
    """The text as a POSIX extended regular expression matching itself (the runner's filter):
    Python's re.escape also escapes characters such as '-', which POSIX refuses."""
    return ''.join('\\' + c if c in '\\.^$|?*+()[]{}' else c for c in text)


def runs_google_benchmark(path):
    listed = subprocess.run(['nm', '-C', path], capture_output=True, text=True).stdout
    return 'benchmark::RunSpecifiedBenchmarks' in listed


def run(cmd, env, timeout, cwd):
    """Runs cmd in a session of its own; (status, output, processor seconds). The status is None
    when the run outlived `timeout`, and then the whole session is ended, so that no program it
    started lives on. The output goes through a file, not a pipe, so that a program a benchmark
    left running cannot hold the run open."""
    with tempfile.TemporaryFile() as out:
        child = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        timed_out = threading.Event()

        def end_session():
            timed_out.set()
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

        timer = threading.Timer(timeout, end_session)
        timer.start()
        _, status, usage = os.wait4(child.pid, 0)
        timer.cancel()
        child.returncode = os.waitstatus_to_exitcode(status)
        try:  # what the benchmark left behind in its session
            os.killpg(child.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        out.seek(max(0, out.seek(0, os.SEEK_END) - MAX_OUTPUT_BYTES))
        text = out.read().decode('utf-8', 'replace')
        cpu = usage.ru_utime + usage.ru_stime
        return (None if timed_out.is_set() else child.returncode), text, cpu


def smoke(path, timeout, cwd):
    """(path, passed, wall seconds, processor seconds, what failed with the output)."""
    env = dict(os.environ, TERVIX_BENCH_SMOKE='1')
    start = time.monotonic()
    if not runs_google_benchmark(path):
        code, out, cpu = run([path], env, timeout, cwd)
        took = time.monotonic() - start
        if code is None:
            return path, False, took, cpu, f'did not end within {timeout} s:\n' + out
        if code != 0 or not out.strip():
            return path, False, took, cpu, f'ended with status {code}\n' + out
        return path, True, took, cpu, ''
    code, listed, listing_cpu = run([path, '--benchmark_list_tests=true'], env, timeout, cwd)
    if code != 0:
        return (path, False, time.monotonic() - start, listing_cpu,
                'could not list its benchmarks:\n' + listed)
    names = [line.strip() for line in listed.splitlines() if line.strip()]
    rows = smallest_rows(names)
    if not rows:
        return path, False, time.monotonic() - start, listing_cpu, 'lists no benchmark'
    pattern = '^(' + '|'.join(posix_escape(r) for r in rows) + ')$'
    code, out, cpu = run([path, f'--benchmark_filter={pattern}', '--benchmark_min_time=0.000001',
                          '--benchmark_repetitions=1'], env, timeout, cwd)
    took = time.monotonic() - start
    cpu += listing_cpu
    if code is None:
        return path, False, took, cpu, f'did not end within {timeout} s:\n' + out
    problems = []
    if code != 0:
        problems.append(f'ended with status {code}')
    for row in rows:
        lines = [line for line in out.splitlines() if line.startswith(row + ' ') or line == row]
        if not lines:
            problems.append(f'printed no row {row}')
        elif any('ERROR OCCURRED' in line for line in lines):
            problems.append(f'row {row} failed')
    return path, not problems, took, cpu, '; '.join(problems) + ('\n' + out if problems else '')


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('build')
    ap.add_argument('only', nargs='?', help='run only the programs whose name this matches')
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 2)
    ap.add_argument('--timeout', type=float, default=900)
    a = ap.parse_intermixed_args()
    build = os.path.abspath(a.build)
    found = programs(build)
    if a.only:
        found = [p for p in found if re.search(a.only, os.path.basename(p))]
    if not found:
        print(f'no benchmark programs under {a.build}/bench', file=sys.stderr)
        return 1
    failures = []
    started = time.monotonic()
    total_cpu = 0.0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(a.jobs, 1)) as pool:
        for path, ok, took, cpu, detail in pool.map(lambda p: smoke(p, a.timeout, build), found):
            total_cpu += cpu
            print(f'{"ok  " if ok else "FAIL"} {os.path.basename(path)} ({took:.1f} s, '
                  f'processor {cpu:.1f} s)', flush=True)
            if not ok:
                failures.append((path, detail))
    for path, detail in failures:
        print(f'\n== {os.path.basename(path)}: {detail}')
    print(f'\n{len(found) - len(failures)} of {len(found)} benchmark programs ran their rows '
          f'in {time.monotonic() - started:.1f} s ({total_cpu:.1f} s of processor time)')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
