#!/usr/bin/python3
"""Whole-process RAW develop benchmark against the reference developer, in one run.

Inputs (made once in the work folder by bench_develop_dngs from libjxl's flower photograph): a
6000 x 4000 14-bit RGGB DNG in uncompressed tiles and in lossless-JPEG tiles, and an X-Trans DNG.
Each DNG becomes a 2560-pixel JPEG at quality 90:
  ours: tervix-dev raw develop --long-side 2560 --quality 90 f.dng out.jpg
  peer: sh -c 'dcraw_emu -q 3 -w -Z - f.dng | vips thumbnail_source [descriptor=0] out.jpg[Q=90] 2560'
and the uncompressed DNG once more through the program's export road, as a batch export takes a
photograph with a plain edit graph (RAW develop with highlight blending, capture sharpening, the
bands streamed into the encoder through the reduction):
  ours: tervix-dev export identity.json f.dng out.jpg --format jpeg --max-edge 2560 --quality 90
run alternately --runs times; the report gives the median wall time, processor time and peak
resident memory of each side and the ratio of the medians. Stage figures follow: the develop's own
durations (unpack, develop): the lossless-JPEG DNG's against the uncompressed one's in alternating
rounds, each on one thread and on all threads; then the Bayer AHD, X-Trans and half-size
develops on one thread and on all threads. The script pins nothing of its own: "all threads" are
the cores it was given (run it under taskset for a core count), and the one-thread rounds run on
the first of them (taskset -c with that core, inside the caller's set).

usage: bench/rawdec/raw_develop.py TERVIX_DEV BENCH_DEVELOP_DNGS [--runs N] [--work DIR]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

FLOWER = Path("/usr/share/libjxl-testdata/jxl/flower/flower.pnm")
# The edit graph of a photograph nobody has edited: the image source wired to the output.
IDENTITY_GRAPH = {
    "graph_id": "g",
    "nodes": [{"id": "src", "type": "tervix.image_source", "enabled": True, "params": {}},
              {"id": "out", "type": "tervix.output", "enabled": True, "params": {}}],
    "connections": [{"from": ["src", "out"], "to": ["out", "in"]}],
}


def measure(argv, capture=False):
    """Runs argv once; (wall seconds, peak resident MiB, processor seconds, stdout)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    out = child.stdout.read() if capture else b""
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(map(str, argv))}")
    return wall, usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime, out


def pair(name, ours, peer, runs):
    samples = {"ours": [], "peer": []}
    measure(ours)
    measure(peer)
    for _ in range(runs):
        samples["ours"].append(measure(ours)[:3])
        samples["peer"].append(measure(peer)[:3])
    med = {k: [statistics.median(run[i] for run in v) for i in range(3)]
           for k, v in samples.items()}
    peak = {k: max(run[1] for run in v) for k, v in samples.items()}
    print(name)
    for side in ("ours", "peer"):
        wall, _, cpu = med[side]
        print(f"  {side}: median {wall:.3f} s wall, {cpu:.3f} s processor, peak {peak[side]:.0f} MiB")
    print(f"  ratio of median wall times {med['ours'][0] / med['peer'][0]:.2f} (target <= 0.5)")
    print(f"  ratio of median processor times {med['ours'][2] / med['peer'][2]:.2f}")
    print(f"  peak resident {peak['ours']:.0f} MiB (target <= 1024), load average "
          f"{os.getloadavg()[0]:.1f}")


def one_core():
    """The taskset prefix of the one-thread rounds: the first core of the caller's set."""
    return ["taskset", "-c", str(min(os.sched_getaffinity(0)))]


def develop_seconds(tervix_dev, work, dng, prefix, extra=()):
    """The develop's own (unpack, develop) seconds of one develop of dng with the extra options."""
    _, _, _, out = measure(prefix + [tervix_dev, "raw", "develop", *extra, str(dng),
                                     str(work / "stage.ppm")], capture=True)
    report = json.loads(out)
    return report["unpack_seconds"], report["develop_seconds"]


def stages(tervix_dev, work, name, dng, extra):
    for label, prefix in (("1 thread", one_core()), ("all threads", [])):
        walls = [develop_seconds(tervix_dev, work, dng, prefix, extra) for _ in range(3)]
        unpack = statistics.median(w[0] for w in walls)
        develop = statistics.median(w[1] for w in walls)
        print(f"  {name}, {label}: unpack {unpack:.3f} s, develop {develop:.3f} s")


def compressed_against_plain(tervix_dev, work, plain, ljpeg, runs):
    """The lossless-JPEG DNG's develop against the uncompressed one's, alternating rounds."""
    develop = {}
    for label, prefix in (("1 thread", one_core()), ("all threads", [])):
        samples = {"plain": [], "ljpeg": []}
        for _ in range(runs):
            samples["plain"].append(develop_seconds(tervix_dev, work, plain, prefix))
            samples["ljpeg"].append(develop_seconds(tervix_dev, work, ljpeg, prefix))
        med = {k: [statistics.median(s[i] for s in v) for i in range(2)]
               for k, v in samples.items()}
        develop[label] = med
        print(f"  {label}: develop {med['ljpeg'][1]:.3f} s lossless-JPEG against "
              f"{med['plain'][1]:.3f} s uncompressed, ratio {med['ljpeg'][1] / med['plain'][1]:.2f}"
              f" (target <= 1.2 on all threads); unpack {med['ljpeg'][0]:.3f} s against "
              f"{med['plain'][0]:.3f} s; both {sum(med['ljpeg']) / sum(med['plain']):.2f}")
    for name in ("plain", "ljpeg"):
        one, every = develop["1 thread"][name][1], develop["all threads"][name][1]
        print(f"  {name}: all threads {every:.3f} s against 1 thread {one:.3f} s, "
              f"ratio {every / one:.2f} (target < 1)")
    print(f"  load average {os.getloadavg()[0]:.1f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tervix_dev")
    parser.add_argument("bench_develop_dngs")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work", default="/tmp/tervix-raw-develop-bench")
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    plain, ljpeg, xtrans = work / "plain.dng", work / "ljpeg.dng", work / "xtrans.dng"
    if not (plain.exists() and ljpeg.exists() and xtrans.exists()):
        subprocess.run([args.bench_develop_dngs, FLOWER, plain, ljpeg, xtrans], check=True)
    for name, dng in (("uncompressed tiles", plain), ("lossless-JPEG tiles", ljpeg)):
        ours = [args.tervix_dev, "raw", "develop", "--long-side", "2560", "--quality", "90",
                str(dng), str(work / "ours.jpg")]
        peer = ["sh", "-c", f"dcraw_emu -q 3 -w -Z - '{dng}' | vips thumbnail_source "
                f"[descriptor=0] '{work / 'peer.jpg'}[Q=90]' 2560"]
        pair(f"24 MP {name} -> 2560 px JPEG q90", ours, peer, args.runs)
    graph = work / "identity.json"
    graph.write_text(json.dumps(IDENTITY_GRAPH))
    ours = [args.tervix_dev, "export", str(graph), str(plain), str(work / "export.jpg"), "--format",
            "jpeg", "--max-edge", "2560", "--quality", "90", "--overwrite"]
    peer = ["sh", "-c", f"dcraw_emu -q 3 -w -Z - '{plain}' | vips thumbnail_source "
            f"[descriptor=0] '{work / 'peer.jpg'}[Q=90]' 2560"]
    pair("24 MP uncompressed tiles through tervix-dev export -> 2560 px JPEG q90", ours, peer,
         args.runs)
    print(f"24 MP lossless-JPEG against uncompressed tiles (the develop's own durations, "
          f"medians of {args.runs} alternating rounds)")
    compressed_against_plain(args.tervix_dev, work, plain, ljpeg, args.runs)
    print("stages (the develop's own durations, medians of 3)")
    stages(args.tervix_dev, work, "Bayer AHD", plain, [])
    stages(args.tervix_dev, work, "X-Trans", xtrans, [])
    stages(args.tervix_dev, work, "Bayer half size", plain, ["--half"])


if __name__ == "__main__":
    main()
