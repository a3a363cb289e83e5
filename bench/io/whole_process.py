#!/usr/bin/python3
"""Whole-process benchmarks of the image decode entry points against reference tools.

Each pair runs alternately (ours, then the peer) for --runs rounds; the report gives the median
wall time, processor time and peak resident memory of each side and the ratios of the medians
(wall, the bar's figure, and processor time, the steadier one on a loaded machine), all measured
in the same run. The inputs are made once in the work folder: a 6000 x 4000 JPEG and a 3840 x 2160 RGBA
HALF ZIP OpenEXR file made from libjxl's flower.png with ImageMagick; the iPhone HEIC and the
ten-part OpenEXR render of the test data.

usage: bench/io/whole_process.py TERVIX_DEV [--runs N] [--work DIR]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FLOWER = Path("/usr/share/libjxl-testdata/jxl/flower/flower.png")
HEIC = ROOT / "tests/data/io/heic_p3_exif_o6.heic"
BEACHBALL = ROOT / "tests/data/io/exr_multipart_beachball.exr"


def measure(argv):
    """Runs argv once; (wall seconds, peak resident MB, processor seconds). Output is discarded."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(map(str, argv))}")
    return wall, usage.ru_maxrss / 1024.0, usage.ru_utime + usage.ru_stime


def pair(name, ours, peer, runs, limit, rss_limit=None):
    samples = {"ours": [], "peer": []}
    measure(ours)  # warm the page cache for both
    measure(peer)
    load_before = os.getloadavg()[0]
    for _ in range(runs):
        samples["ours"].append(measure(ours))
        samples["peer"].append(measure(peer))
    load_after = os.getloadavg()[0]
    med = {k: [statistics.median(run[i] for run in v) for i in range(3)]
           for k, v in samples.items()}
    ratio = med["ours"][0] / med["peer"][0]
    cpu_ratio = med["ours"][2] / med["peer"][2]
    print(f"{name} (load average {load_before:.1f} before the rounds, {load_after:.1f} after)")
    for side, argv in (("ours", ours), ("peer", peer)):
        wall, rss, cpu = med[side]
        print(f"  {side} {wall:.3f} s wall, {cpu:.3f} s processor, {rss:.0f} MB: "
              f"{' '.join(map(str, argv))}")
    print(f"  ratio of wall times {ratio:.2f} (target <= {limit}); "
          f"of processor times (user + system) {cpu_ratio:.2f}")
    if rss_limit is not None:
        print(f"  our peak resident memory {med['ours'][1]:.0f} MB (target <= {rss_limit} MB)")
    return ratio


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tervix_dev")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--work", default="/tmp/tervix-bench-io")
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    big = work / "big.jpg"
    if not big.exists():
        subprocess.run(["convert", str(FLOWER), "-resize", "6000x4000!", "-quality", "92",
                        str(big)], check=True)
    exr = work / "rgba_half_zip_4k.exr"
    if not exr.exists():
        subprocess.run(["convert", str(FLOWER), "-resize", "3840x2160!", "-alpha", "set",
                        "-compress", "Zip", "-define", "exr:color-type=RGBA", str(exr)], check=True)
    dev = args.tervix_dev
    print(f"{os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f}; "
          f"{args.runs} alternating runs each, medians")
    pair("preview of a 24-megapixel JPEG at 2048",
         [dev, "image", "preview", big, "2048"],
         ["djpeg", "-scale", "1/2", "-dct", "int", "-outfile", "/dev/null", big], args.runs, 1.3)
    pair("preview written as JPEG",
         [dev, "image", "preview", big, "2048", "--out", work / "p.jpg"],
         ["vips", "thumbnail", big, f"{work / 't.jpg'}[Q=94]", "2048"], args.runs, 0.5, 150)
    pair("HEIC decoded and written as JPEG",
         [dev, "image", "decode", HEIC, "--out", work / "h.jpg"],
         ["heif-convert", "-q", "90", HEIC, work / "h2.jpg"], args.runs, 1.0)
    # A few milliseconds each: three times the rounds for a steadier median.
    pair("OpenEXR pass layout of the ten-part render",
         [dev, "exr", "passes", BEACHBALL], ["exrheader", BEACHBALL], 3 * args.runs, 1.0)
    pair("4K RGBA HALF ZIP OpenEXR decoded",
         [dev, "image", "decode", exr], ["vips", "avg", exr], args.runs, 1.0)


if __name__ == "__main__":
    main()
