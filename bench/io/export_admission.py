#!/usr/bin/python3
"""Export admission at 24, 96 and 192 MP: what an export reserves against what it holds.

Each picture (libjxl's flower.png scaled by vips to 6000 x 4000, 12000 x 8000 and 16972 x 11315 as a
quality 90 JPEG, made once in the work folder) is exported by `tervix-dev export`, which takes the
program's export road (rows on demand, bands streamed into the encoder) under
TERVIX_MEMORY_LIMIT_MB=2048, with two graphs: the identity and the heavy chain (tone equaliser,
detail equaliser, clarity, black and white, sharpen). A row gives whether the export completed under
the cap (else the refusal), the bytes it reserved (its estimate, from the tool's answer), its peak
resident memory, the export's own growth (the peak less the resident memory just before the export,
both measured by the tool in its process, so that the program's baseline is not taken for the
export's) and the estimate's ratios to both (the goals: at least the own growth, at most 1.5x the
peak). A refused export is run again without the cap to measure what it really holds beside its
estimate (--uncapped-up-to limits the sizes, the heavy chain at 192 MP holding several GiB). The
identity exports at full size and at 2560 px are timed against `vips copy` and `vips thumbnail` of
the same file as whole processes, alternating (bench/io/whole_process.py), with the machine's load.
Last, the hdr merge of three 24 MP brackets by `tervix-dev stack merge --mode hdr`: its reservation
against its peak, and its time against enfuse's.

usage: bench/io/export_admission.py TERVIX_DEV [--runs N] [--work DIR] [--sizes 24,96,192]
                                    [--uncapped-up-to MP]
"""

import argparse
import json
import os
import subprocess
import sys
import time
from pathlib import Path

from whole_process import FLOWER, pair

SIZES = {24: 2.6455, 96: 5.291, 192: 7.4833}  # vips resize factors of flower.png
CAP_MIB = "2048"


def graph(nodes):
    """A UI graph: the image source, the nodes in a chain, the output."""
    chain = [{"id": "src", "type": "tervix.image_source", "enabled": True, "params": {}}]
    chain += [{"id": f"n{i}", "type": t, "enabled": True, "params": p}
              for i, (t, p) in enumerate(nodes)]
    chain.append({"id": "out", "type": "tervix.output", "enabled": True, "params": {}})
    wires = [{"from": [a["id"], "out"], "to": [b["id"], "in"]} for a, b in zip(chain, chain[1:])]
    return {"graph_id": "g", "nodes": chain, "connections": wires}


GRAPHS = {
    "identity": graph([]),
    "heavy": graph([
        ("tervix.tone_eq", {"smoothing": 50, "ev_m2": 0.4, "ev_p2": -0.3}),
        ("tervix.detail_eq", {"fine": 20, "small": 15, "medium": 10}),
        ("tervix.clarity", {"clarity": 30}),
        ("tervix.black_white", {"amount": 80}),
        ("tervix.sharpen", {"amount": 50}),
    ]),
}


def measured(argv, env=None):
    """Runs argv once with wait4 for its usage: (exit code, stdout, stderr, wall, peak MiB)."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, **(env or {})))
    out = child.stdout.read()
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    return (os.waitstatus_to_exitcode(status), out.decode(), err.decode().strip(), wall,
            usage.ru_maxrss / 1024.0)


def export_row(dev, graph_file, picture, out, capped, extra=()):
    argv = [dev, "export", str(graph_file), str(picture), str(out), "--format", "jpeg",
            "--overwrite", *extra]
    code, stdout, stderr, wall, rss = measured(argv, {"TERVIX_MEMORY_LIMIT_MB": CAP_MIB}
                                               if capped else None)
    answer = json.loads(stdout) if code == 0 and stdout.strip() else None
    return answer, stderr, wall, rss


def held(answer, wall, rss):
    """An export's time, shape and reservation against the process's peak and the export's own
    growth (its peak resident memory less what the process held just before it started, as the
    tool measures them), with the estimate's ratio to each."""
    est = answer["reserved"] / 1048576.0
    before = answer["rss_before"] / 1048576.0
    growth = max(answer["peak_rss"] / 1048576.0 - before, 1.0)
    return (f"in {wall:.2f} s ({answer['render']}), reserved {est:.0f} MiB, peak {rss:.0f} MiB, "
            f"own growth {growth:.0f} MiB (from {before:.0f} MiB), estimate / peak "
            f"{est / rss:.2f}, estimate / own growth {est / growth:.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tervix_dev")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default="/tmp/tervix-bench-admission")
    parser.add_argument("--sizes", default="24,96,192")
    parser.add_argument("--uncapped-up-to", type=int, default=192)
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    dev = args.tervix_dev
    for name, g in GRAPHS.items():
        (work / f"{name}.json").write_text(json.dumps(g))
    print(f"{os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f}; "
          f"cap {CAP_MIB} MiB")
    for size in (int(s) for s in args.sizes.split(",")):
        picture = work / f"flower_{size}mp.jpg"
        if not picture.exists():
            subprocess.run(["vips", "resize", str(FLOWER), f"{picture}[Q=90]", str(SIZES[size])],
                           check=True)
        out = work / "out.jpg"
        for name in GRAPHS:
            answer, refusal, wall, rss = export_row(dev, work / f"{name}.json", picture, out, True)
            line = f"{size} MP {name}, capped at {CAP_MIB} MiB: "
            if answer:
                line += f"completed {held(answer, wall, rss)}"
            else:
                line += f"refused: {refusal}"
                if size <= args.uncapped_up_to:
                    answer, refusal, wall, rss = export_row(dev, work / f"{name}.json", picture,
                                                            out, False)
                    line += f"; uncapped: {held(answer, wall, rss) if answer else refusal}"
            print(line, flush=True)
        base = [dev, "export", str(work / "identity.json"), str(picture), str(out), "--format",
                "jpeg", "--overwrite"]
        capped_env = ["env", f"TERVIX_MEMORY_LIMIT_MB={CAP_MIB}"]
        pair(f"{size} MP identity at full size (capped) against vips copy",
             capped_env + base, ["vips", "copy", str(picture), f"{work / 'v.jpg'}[Q=90]"],
             args.runs, "n/a")
        pair(f"{size} MP identity at 2560 px (capped) against vips thumbnail",
             capped_env + base + ["--max-edge", "2560"],
             ["vips", "thumbnail", str(picture), f"{work / 't.jpg'}[Q=90]", "2560"],
             args.runs, "n/a")
    # The hdr merge of three brackets of the 24 MP picture, their exposures in their EXIF.
    base24 = work / "flower_24mp.jpg"
    brackets = []
    for bracket, factor, exposure in (("dark", "0.5", "1/200"), ("mid", "1", "1/100"),
                                      ("bright", "2", "1/50")):
        frame = work / f"{bracket}.jpg"
        if not frame.exists():
            subprocess.run(["vips", "linear", str(base24), f"{frame}[Q=92]", factor, "0"],
                           check=True)
            subprocess.run(["exiftool", "-q", "-overwrite_original", f"-ExposureTime={exposure}",
                            "-FNumber=8", "-ISO=200", str(frame)], check=True)
        brackets.append(str(frame))
    merge = [dev, "stack", "merge", "--mode", "hdr", str(work / "hdr.tif"), *brackets]
    code, stdout, stderr, wall, rss = measured(merge)
    if code != 0:
        sys.exit(f"the hdr merge failed: {stderr}")
    summary = json.loads(stdout)
    reserved = summary["reserved_bytes"] / 1048576.0
    print(f"hdr merge of three 24 MP brackets: reserved {reserved:.0f} MiB, peak {rss:.0f} MiB, "
          f"estimate / peak {reserved / rss:.2f} (the accumulator alone "
          f"{summary['estimated_bytes'] / 1048576.0:.0f} MiB)")
    pair("hdr merge of three 24 MP brackets against enfuse", merge,
         ["enfuse", "-o", str(work / "enfuse.tif"), *brackets], args.runs, "n/a")


if __name__ == "__main__":
    main()
