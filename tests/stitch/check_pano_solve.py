#!/usr/bin/env python3
"""Checks `tervix-dev pano solve` on frames made by make_pano_frames.py against their truth.

    check_pano_solve.py TERVIX_DEV FRAMES_DIR [--max-deg 0.1] [--max-focal 0.01] [--max-rms 1.0]

Runs the solve on every frame of truth.json (and the stranger, last, when there is one) with 1 and
with 8 threads, and fails unless: the answers are the same apart from "ms"; frames_used holds
exactly the frames cut from the photograph; every relative rotation is within --max-deg degrees
of the truth; every focal within the fraction --max-focal; rms_error at most --max-rms. Prints the
measured figures as one JSON line.
"""
import argparse
import json
import math
import os
import subprocess
import sys


def mul(a, b):
    return [sum(a[i * 3 + k] * b[k * 3 + j] for k in range(3)) for i in range(3) for j in range(3)]


def transpose(a):
    return [a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]]


def angle_deg(r):
    c = max(-1.0, min(1.0, (r[0] + r[4] + r[8] - 1) / 2))
    return math.degrees(math.acos(c))


def solve(tool, files, threads):
    out = subprocess.run([tool, "pano", "solve", "--threads", str(threads)] + files,
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("tool")
    p.add_argument("frames")
    p.add_argument("--max-deg", type=float, default=0.1)
    p.add_argument("--max-focal", type=float, default=0.01)
    p.add_argument("--max-rms", type=float, default=1.0)
    args = p.parse_args()
    with open(os.path.join(args.frames, "truth.json")) as f:
        truth = json.load(f)
    files = [os.path.join(args.frames, fr["file"]) for fr in truth["frames"]]
    if "stranger" in truth:
        files.append(os.path.join(args.frames, truth["stranger"]))
    one = solve(args.tool, files, 1)
    eight = solve(args.tool, files, 8)
    failures = []
    for o in (one, eight):
        o.pop("ms", None)
    if one != eight:
        failures.append("1 and 8 threads differ")
    used = one.get("frames_used", [])
    if used != list(range(len(truth["frames"]))):
        failures.append("frames_used %s" % used)
    worst_deg = 0.0
    worst_focal = 0.0
    cams = {c["frame"]: c for c in one.get("cameras", [])}
    for a in used:
        worst_focal = max(worst_focal, abs(cams[a]["focal"] / truth["focal"] - 1))
        for b in used:
            if b <= a:
                continue
            got = mul(cams[b]["rotation"], transpose(cams[a]["rotation"]))
            ta, tb = truth["frames"][a]["rotation"], truth["frames"][b]["rotation"]
            want = mul(tb, transpose(ta))
            worst_deg = max(worst_deg, angle_deg(mul(got, transpose(want))))
    rms = one.get("rms_error", float("inf"))
    if worst_deg > args.max_deg:
        failures.append("relative rotation off by %.4f deg" % worst_deg)
    if worst_focal > args.max_focal:
        failures.append("focal off by %.4f" % worst_focal)
    if rms > args.max_rms:
        failures.append("rms_error %.3f" % rms)
    print(json.dumps({"worst_relative_deg": worst_deg, "worst_focal": worst_focal, "rms_error": rms,
                      "pairs": one.get("pairs")}))
    if failures:
        print("; ".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
