#!/usr/bin/python3
"""The panorama camera solve against Hugin's chain on the same frames, in the same run.

    solve_bench.py TERVIX_DEV FRAMES_DIR [--runs 5]

FRAMES_DIR is made by tests/stitch/make_pano_frames.py (its truth.json gives the sizes, the true
focal length and rotations). Ours: `tervix-dev pano solve` on the frames. Hugin's: pto_gen given
the true field of view, cpfind --multirow, cpclean, autooptimiser -a -m -l -s (with
OMP_WAIT_POLICY=PASSIVE, whose OpenMP threads otherwise spin on a loaded machine). The two run
alternately; each figure is the median of the runs, wall time and processor time (user + system of
the child processes). Accuracy: the worst relative rotation between any two frames against the
truth, in degrees. Hugin's yaw, pitch and roll are turned into rotations by whichever of the 48
orders and signs of the three elementary turns fits the truth best, which can only favour Hugin.
Prints one JSON object with the figures, the ratios ours / Hugin and the machine's load.
"""
import argparse
import itertools
import json
import math
import os
import re
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "stitch"))
from pano_quality import timed  # noqa: E402


def mul(a, b):
    return [sum(a[i * 3 + k] * b[k * 3 + j] for k in range(3)) for i in range(3) for j in range(3)]


def transpose(a):
    return [a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]]


def angle_deg(r):
    return math.degrees(math.acos(max(-1.0, min(1.0, (r[0] + r[4] + r[8] - 1) / 2))))


def turn(axis, degrees):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    if axis == 0:
        return [1, 0, 0, 0, c, -s, 0, s, c]
    if axis == 1:
        return [c, 0, s, 0, 1, 0, -s, 0, c]
    return [c, -s, 0, s, c, 0, 0, 0, 1]


def worst_relative(rotations, truth):
    worst = 0.0
    for a in range(len(rotations)):
        for b in range(a + 1, len(rotations)):
            got = mul(rotations[b], transpose(rotations[a]))
            want = mul(truth[b], transpose(truth[a]))
            worst = max(worst, angle_deg(mul(got, transpose(want))))
    return worst


def run_ours(tool, files):
    out, wall, cpu = timed([tool, "pano", "solve"] + files)
    return json.loads(out), wall, cpu


def run_hugin(files, hfov, work):
    env = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")
    pto = os.path.join(work, "pano.pto")
    wall = cpu = 0.0
    for cmd in (["pto_gen", "--fov=%.6f" % hfov, "-o", pto] + files,
                ["cpfind", "--multirow", "-o", pto, pto],
                ["cpclean", "-o", pto, pto],
                ["autooptimiser", "-a", "-m", "-l", "-s", "-o", pto, pto]):
        _, w, c = timed(cmd, env)
        wall += w
        cpu += c
    images = []
    with open(pto) as f:
        for line in f:
            if line.startswith("i "):
                # "v29.86" is a value; "v=0" links the value of image 0.
                fields = {k: (link, v) for k, link, v in
                          re.findall(r"\s([a-zA-Z]+)(=?)(-?[0-9.]+(?:e[+-]?[0-9]+)?)(?=\s|$)", line)}
                image = {}
                for k in ("w", "v", "y", "p", "r"):
                    link, v = fields[k]
                    image[k] = images[int(v)][k] if link else float(v)
                images.append(image)
    return images, wall, cpu


def hugin_error(images, truth_rot):
    best = float("inf")
    for order in itertools.permutations(range(3)):
        for signs in itertools.product((1, -1), repeat=3):
            rots = []
            for im in images:
                angles = {1: signs[0] * im["y"], 0: signs[1] * im["p"], 2: signs[2] * im["r"]}
                r = [1, 0, 0, 0, 1, 0, 0, 0, 1]
                for axis in order:
                    r = mul(turn(axis, angles[axis]), r)
                rots.append(r)
            best = min(best, worst_relative(rots, truth_rot))
    return best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("tool")
    p.add_argument("frames")
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    for exe in ("pto_gen", "cpfind", "cpclean", "autooptimiser"):
        if shutil.which(exe) is None:
            raise SystemExit("%s is missing (Debian package hugin-tools)" % exe)
    with open(os.path.join(args.frames, "truth.json")) as f:
        truth = json.load(f)
    files = [os.path.join(args.frames, fr["file"]) for fr in truth["frames"]]
    truth_rot = [fr["rotation"] for fr in truth["frames"]]
    width = truth["size"][0]
    hfov = math.degrees(2 * math.atan(width / 2 / truth["focal"]))
    ours_wall, ours_cpu, hugin_wall, hugin_cpu = [], [], [], []
    with tempfile.TemporaryDirectory() as work:
        for _ in range(args.runs):
            ours, w, c = run_ours(args.tool, files)
            ours_wall.append(w)
            ours_cpu.append(c)
            images, w, c = run_hugin(files, hfov, work)
            hugin_wall.append(w)
            hugin_cpu.append(c)
    cams = sorted(ours["cameras"], key=lambda c: c["frame"])
    ours_err = worst_relative([c["rotation"] for c in cams], [truth_rot[c["frame"]] for c in cams])
    ours_focal = max(abs(c["focal"] / truth["focal"] - 1) for c in cams)
    hugin_err = hugin_error(images, truth_rot) if len(images) == len(files) else None
    hugin_focal = max(abs(im["w"] / 2 / math.tan(math.radians(im["v"]) / 2) / truth["focal"] - 1)
                      for im in images) if images else None
    med = statistics.median
    print(json.dumps({
        "frames": len(files), "size": truth["size"], "runs": args.runs,
        "load": os.getloadavg(),
        "ours": {"wall_s": med(ours_wall), "cpu_s": med(ours_cpu), "worst_relative_deg": ours_err,
                 "worst_focal": ours_focal, "rms_error": ours["rms_error"]},
        "hugin": {"wall_s": med(hugin_wall), "cpu_s": med(hugin_cpu),
                  "worst_relative_deg": hugin_err, "worst_focal": hugin_focal},
        "wall_ratio": med(ours_wall) / med(hugin_wall),
        "cpu_ratio": med(ours_cpu) / med(hugin_cpu),
    }, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
