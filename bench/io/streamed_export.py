#!/usr/bin/python3
"""Whole-process streamed exports against whole-image exports, per output kind, at 100 MP.

Each kind is written twice by `tervix-dev image export`: in bands of 256 rows (the codec row source
hands out rows, a band sink of 3 to 12 bytes a pixel collects them, encode_streamed writes the
file) and whole (decode_image to a float frame, then the kind's whole-image encoder). The two runs
alternate for --runs rounds; the report gives the median wall time and peak resident memory of
each side and the ratio of the wall times, all measured in the same run. The input is made once in
the work folder: libjxl's flower.png scaled by vips to about 12250 x 8165 (100 MP) as a JPEG.

usage: bench/io/streamed_export.py TERVIX_DEV [--runs N] [--work DIR] [--kinds k,k,...]
"""

import argparse
import subprocess
from pathlib import Path

from whole_process import FLOWER, pair

KINDS = ["jpeg", "png8", "png16", "webp", "tiff16", "dng"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tervix_dev")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default="/tmp/tervix-bench-streamed")
    parser.add_argument("--kinds", default=",".join(KINDS))
    args = parser.parse_args()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    big = work / "flower_100mp.jpg"
    if not big.exists():
        subprocess.run(["vips", "resize", str(FLOWER), f"{big}[Q=90]", "5.4"], check=True)
    for kind in args.kinds.split(","):
        out = work / f"out.{kind}"
        banded = [args.tervix_dev, "image", "export", str(big), str(out), "--kind", kind,
                  "--band-rows", "256"]
        whole = [args.tervix_dev, "image", "export", str(big), str(out), "--kind", kind,
                 "--whole"]
        pair(f"{kind}: streamed (ours) against whole-image (peer)", banded, whole, args.runs,
             "n/a")
        out.unlink(missing_ok=True)


if __name__ == "__main__":
    main()
