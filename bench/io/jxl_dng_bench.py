#!/usr/bin/python3
"""Whole-process benchmark of the JPEG XL DNG reader against djxl.

A 6000 x 4000 16-bit RGB picture (libjxl's flower.png resized with ImageMagick) is encoded
losslessly by cjxl (-d 0 -e 1) twice: as one codestream, and as 512 x 512 tiles held in a tiled
LinearRaw DNG. `tervix-dev image decode DNG` (tiles, levels, colour matrix, float RGBA frame) and
`djxl WHOLE --num_threads 0` (the same pixels as one codestream, decoded to pixels without output)
run alternately for --runs rounds in the same run; the report gives each side's median wall time
and the ratio of the medians.

usage: bench/io/jxl_dng_bench.py TERVIX_DEV [--runs N] [--work DIR]
"""

import argparse
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

FLOWER = Path("/usr/share/libjxl-testdata/jxl/flower/flower.png")
WIDTH, HEIGHT, TILE = 6000, 4000, 512
# Rec.709 -> XYZ (D50) rows, so the colour step is close to the identity.
FORWARD = [0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786, 0.0606169,
           0.0139322, 0.0971045, 0.7141733]


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def entry(tag, kind, values):
    fmt = {3: "<H", 4: "<I", 12: "<d"}[kind]
    return (tag, kind, len(values), b"".join(struct.pack(fmt, v) for v in values))


def tiled_dng(tiles):
    out = bytearray(b"II*\0\0\0\0\0")
    offsets, counts = [], []
    for data in tiles:
        offsets.append(len(out))
        counts.append(len(data))
        out += data + (b"\0" if len(data) % 2 else b"")
    entries = sorted([
        entry(254, 4, [0]), entry(256, 4, [WIDTH]), entry(257, 4, [HEIGHT]),
        entry(258, 3, [16, 16, 16]), entry(259, 3, [52546]), entry(262, 3, [34892]),
        entry(277, 3, [3]), entry(322, 4, [TILE]), entry(323, 4, [TILE]),
        entry(324, 4, offsets), entry(325, 4, counts), entry(50964, 12, FORWARD)])
    at = len(out)
    area_at = at + 2 + 12 * len(entries) + 4
    table, area = bytearray(struct.pack("<H", len(entries))), bytearray()
    for tag, kind, count, value in entries:
        if len(value) <= 4:
            table += struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")
        else:
            table += struct.pack("<HHII", tag, kind, count, area_at + len(area))
            area += value + (b"\0" if len(value) % 2 else b"")
    out += table + b"\0\0\0\0" + area
    out[4:8] = struct.pack("<I", at)
    return bytes(out)


def make_inputs(work):
    source = work / "source.ppm"
    run(["convert", str(FLOWER), "-resize", f"{WIDTH}x{HEIGHT}!", "-depth", "16", str(source)])
    run(["cjxl", "-d", "0", "-e", "1", str(source), str(work / "whole.jxl")])
    run(["convert", str(source), "-crop", f"{TILE}x{TILE}", "+repage", "-depth", "16",
         str(work / "tile_%03d.ppm")])
    tiles = []
    for ppm in sorted(work.glob("tile_*.ppm")):
        jxl = ppm.with_suffix(".jxl")
        run(["cjxl", "-d", "0", "-e", "1", str(ppm), str(jxl)])
        tiles.append(jxl.read_bytes())
    across = -(-WIDTH // TILE)
    down = -(-HEIGHT // TILE)
    if len(tiles) != across * down:
        sys.exit(f"expected {across * down} tiles, got {len(tiles)}")
    (work / "tiled.dng").write_bytes(tiled_dng(tiles))


def wall(argv):
    start = time.perf_counter()
    run(argv)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tervix_dev")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--work")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as temp:
        work = Path(args.work or temp)
        work.mkdir(parents=True, exist_ok=True)
        make_inputs(work)
        ours = [args.tervix_dev, "image", "decode", str(work / "tiled.dng")]
        peer = ["djxl", str(work / "whole.jxl"), "--num_threads", "0"]
        wall(ours), wall(peer)  # warm the page cache
        times = {"ours": [], "peer": []}
        for _ in range(args.runs):
            times["ours"].append(wall(ours))
            times["peer"].append(wall(peer))
        o, p = statistics.median(times["ours"]), statistics.median(times["peer"])
        print(f"24 MP JPEG XL DNG (512 x 512 lossless 16-bit tiles): tervix-dev {o:.3f} s, "
              f"djxl one codestream {p:.3f} s, ratio {o / p:.2f}")


if __name__ == "__main__":
    main()
