#!/usr/bin/python3
"""The whole panorama stitch against Hugin's chain on the same frames, in the same run.

    stitch_bench.py TERVIX_DEV FRAMES_DIR [--runs 5]

FRAMES_DIR is made by tests/stitch/make_pano_frames.py. Ours: one `tervix-dev pano stitch
--surface planar` process (decode, features, matching, solve, composite, TIFF). Hugin's: pto_gen
with the true field of view, cpfind --multirow, cpclean, autooptimiser -a -m -l -s, pano_modify
--projection=0 --canvas=AUTO, nona -m TIFF_m and enblend, with OMP_WAIT_POLICY=PASSIVE. The two
run alternately; each figure is the median of the runs: wall time, processor time (user + system
of the child processes) and peak resident memory (the largest of Hugin's steps). Prints one JSON
object with the figures, ours / Hugin as ratios, our stage times of the median run and the
machine's load average before and after.
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "stitch"))
import pano_quality  # noqa: E402


def measured(cmd, env=None):
    """(stdout, wall s, cpu s, peak RSS MiB) of one process."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("%s failed with %d" % (cmd[0], proc.returncode))
    return out, wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def run_hugin(files, hfov, work, out_path):
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")
    pto = os.path.join(work, "pano.pto")
    prefix = os.path.join(work, "remapped")
    for name in os.listdir(work):
        if name.startswith("remapped"):
            os.remove(os.path.join(work, name))
    wall = cpu = rss = 0.0
    steps = [["pto_gen", "--fov=%.6f" % hfov, "-o", pto] + files,
             ["cpfind", "--multirow", "-o", pto, pto],
             ["cpclean", "-o", pto, pto],
             ["autooptimiser", "-a", "-m", "-l", "-s", "-o", pto, pto],
             ["pano_modify", "--projection=0", "--canvas=AUTO", "-o", pto, pto],
             ["nona", "-m", "TIFF_m", "-o", prefix, pto]]
    for cmd in steps:
        _, w, c, r = measured(cmd, env)
        wall, cpu, rss = wall + w, cpu + c, max(rss, r)
    parts = sorted(os.path.join(work, n) for n in os.listdir(work)
                   if n.startswith("remapped") and n.endswith(".tif"))
    _, w, c, r = measured(["enblend", "-o", out_path] + parts, env)
    return wall + w, cpu + c, max(rss, r)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("tool")
    p.add_argument("frames")
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    missing = pano_quality.hugin_missing()
    if missing:
        raise SystemExit("missing %s (Debian packages hugin-tools and enblend)" % ", ".join(missing))
    truth, files = pano_quality.load_truth(args.frames)
    hfov = math.degrees(2 * math.atan(truth["size"][0] / 2 / truth["focal"]))
    load_before = os.getloadavg()
    ours, hugin, reports = [], [], []
    with tempfile.TemporaryDirectory() as work:
        for _ in range(args.runs):
            out, w, c, r = measured([args.tool, "pano", "stitch", "--surface", "planar",
                                     os.path.join(work, "ours.tif")] + files)
            ours.append((w, c, r))
            reports.append(json.loads(out))
            hugin.append(run_hugin(files, hfov, work, os.path.join(work, "hugin.tif")))
    med = statistics.median

    def figures(runs):
        return {"wall_s": med(r[0] for r in runs), "cpu_s": med(r[1] for r in runs),
                "peak_rss_mib": med(r[2] for r in runs)}

    o, h = figures(ours), figures(hugin)
    median_run = sorted(range(len(ours)), key=lambda i: ours[i][0])[len(ours) // 2]
    print(json.dumps({
        "frames": len(files), "size": truth["size"], "runs": args.runs,
        "load_before": load_before, "load_after": os.getloadavg(),
        "ours": o, "hugin": h,
        "wall_ratio": o["wall_s"] / h["wall_s"], "cpu_ratio": o["cpu_s"] / h["cpu_s"],
        "rss_ratio": o["peak_rss_mib"] / h["peak_rss_mib"],
        "ours_stage_ms": reports[median_run]["ms"],
        "ours_peak_reserved_bytes": reports[median_run]["peak_reserved_bytes"],
    }, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
