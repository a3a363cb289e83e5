#!/usr/bin/python3
"""Peak memory of a preview and a thumbnail of each hostile file, against their bounds.

The files claim pictures their bytes cannot hold, or real pictures far larger than their bytes
(a white fax page): a 188-byte one-dimensional group 3 TIFF and a 188-byte two-dimensional one
claiming 65500 x 65500, a 332-byte BigTIFF deflate claiming 20000 x 20000, a white group 4 page of
30000 x 30000 pixels (3.9 KB) and one of 20000 x 20000 as BigTIFF, the same page cut after 80 rows,
a 143-byte arithmetic-coded JPEG claiming 65500 x 65500 (cjpeg's 16 x 16 picture with its frame
header patched), and the test data's 512 x 300 HEIF with its image extent patched to claim
30000 x 30000 (decoded whole by libheif: refused as more than the machine's memory holds) and
40000 x 40000 (beyond the largest side libheif is let open). Each is written to the work folder, then `tervix-dev image preview FILE 2048` and
`tervix-dev image thumb FILE 480` run under /usr/bin/time -v, alternating, RUNS times each; a row
gives the answer (the size, or the refusal), the worst peak resident memory and the wall time, and
whether the peak is within the bound: BOUND_MIB for a preview, the thumbnail's own 768 MiB for a
thumbnail (both with the program's own resident memory below them). The machine's load is printed
before and after.

usage: bench/io/hostile_files.py TERVIX_DEV [--runs N] [--work DIR] [--bound-mib MIB]
"""

import argparse
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

THUMBNAIL_MIB = 768


def tiff(entries, data, big=False):
    """A little-endian TIFF (or BigTIFF) of one directory of (tag, type, value) entries holding
    their values in place; the value "DATA" is the offset of `data`, which follows."""
    entries = sorted(entries)
    if not big:
        data_off = 8 + 2 + 12 * len(entries) + 4
        out = b"II" + struct.pack("<HI", 42, 8) + struct.pack("<H", len(entries))
        for tag, typ, val in entries:
            val = data_off if val == "DATA" else val
            out += struct.pack("<HHIHH", tag, typ, 1, val, 0) if typ == 3 else \
                struct.pack("<HHII", tag, typ, 1, val)
        out += struct.pack("<I", 0)
    else:
        data_off = 16 + 8 + 20 * len(entries) + 8
        out = b"II" + struct.pack("<HHHQ", 43, 8, 0, 16) + struct.pack("<Q", len(entries))
        for tag, typ, val in entries:
            val = data_off if val == "DATA" else val
            out += struct.pack("<HHQHHI", tag, typ, 1, val, 0, 0) if typ == 3 else \
                struct.pack("<HHQQ", tag, typ, 1, val)
        out += struct.pack("<Q", 0)
    return out + data


def fax(width, height, compression, options, data, big=False):
    """A bilevel fax TIFF (0 white) in one strip."""
    offsets = 16 if big else 4
    entries = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, compression),
               (262, 3, 0), (273, offsets, "DATA"), (277, 3, 1), (278, 4, height),
               (279, offsets, len(data))]
    if compression == 3:
        entries.append((292, 4, options))
    return tiff(entries, data, big)


def g4_white(rows):
    """T.6 rows of white, each a vertical code against the row above, then the block's end."""
    data = b"\xff" * (rows // 8)
    if rows % 8:
        data += bytes([(0xFF << (8 - rows % 8)) & 0xFF])
    return data + bytes([0x00, 0x10, 0x01])


def arithmetic_jpeg(work, width, height):
    pgm = work / "small.pgm"
    pgm.write_bytes(b"P5 16 16 255\n" + bytes(range(256)))
    jpeg = bytearray(subprocess.run(["cjpeg", "-arithmetic", "-grayscale", str(pgm)],
                                    check=True, capture_output=True).stdout)
    at = jpeg.find(b"\xff\xc9")
    jpeg[at + 5:at + 9] = struct.pack(">HH", height, width)
    return bytes(jpeg)


def heif_claiming(width, height):
    """The test data's HEIF with every image extent ("ispe") claiming width x height."""
    heif = bytearray((Path(__file__).resolve().parents[2] / "tests/data/io/heic_p3_small.heic")
                     .read_bytes())
    at = heif.find(b"ispe")
    while at != -1:
        heif[at + 8:at + 16] = struct.pack(">II", width, height)
        at = heif.find(b"ispe", at + 1)
    return bytes(heif)


def hostile_files(work):
    deflate = zlib.compress(bytes(100000), 9)
    return {
        "g3_1d_65500.tif": fax(65500, 65500, 3, 0, bytes(54)),
        "g3_2d_65500.tif": fax(65500, 65500, 3, 1, bytes(54)),
        "bigtiff_deflate_20000.tif": tiff(
            [(256, 4, 20000), (257, 4, 20000), (258, 3, 8), (259, 3, 8), (262, 3, 1),
             (273, 16, "DATA"), (277, 3, 1), (278, 4, 20000), (279, 16, len(deflate))],
            deflate, big=True),
        "g4_white_30000.tif": fax(30000, 30000, 4, 0, g4_white(30000)),
        "bigtiff_g4_white_20000.tif": fax(20000, 20000, 4, 0, g4_white(20000), big=True),
        "g4_white_cut.tif": fax(30000, 30000, 4, 0, g4_white(30000)[:10]),
        "arithmetic_65500.jpg": arithmetic_jpeg(work, 65500, 65500),
        "heif_claims_30000.heic": heif_claiming(30000, 30000),
        "heif_claims_40000.heic": heif_claiming(40000, 40000),
    }


def measured(argv):
    """The answer line, the peak resident memory in MiB and the wall seconds of one run."""
    started = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-v"] + argv, capture_output=True, text=True)
    wall = time.monotonic() - started
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
    answer = run.stdout.strip().splitlines()[-1] if run.stdout.strip() else run.stderr[-200:]
    return answer, int(peak.group(1)) / 1024 if peak else float("nan"), wall


def short(answer):
    try:
        line = json.loads(answer)
    except ValueError:
        return answer[:60]
    if "error" in line:
        # The words a photographer reads, where the tool gives them.
        return line.get("words", line["error"]).split(": /")[0][:90]
    return f'{line["width"]} x {line["height"]}'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dev")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--work")
    parser.add_argument("--bound-mib", type=int, default=512)
    args = parser.parse_args()
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="tervix-hostile-"))
    work.mkdir(parents=True, exist_ok=True)
    print(f"load before: {os.getloadavg()}")
    baseline = measured([args.dev, "image", "probe", "/dev/null"])[1]
    print(f"tervix-dev's own resident memory: {baseline:.0f} MiB")
    print(f'{"file":28} {"bytes":>6}  {"road":9} {"peak MiB":>9} {"s":>6}  bound  answer')
    within = True
    for name, data in hostile_files(work).items():
        path = work / name
        path.write_bytes(data)
        roads = {"preview": ([args.dev, "image", "preview", str(path), "2048"], args.bound_mib),
                 "thumbnail": ([args.dev, "image", "thumb", str(path), "480"], THUMBNAIL_MIB)}
        results = {road: [] for road in roads}
        for _ in range(args.runs):
            for road, (argv, _) in roads.items():
                results[road].append(measured(argv))
        for road, (_, bound) in roads.items():
            answer = results[road][0][0]
            peak = max(r[1] for r in results[road])
            wall = max(r[2] for r in results[road])
            ok = peak <= bound + baseline
            within = within and ok
            print(f"{name:28} {len(data):>6}  {road:9} {peak:>9.0f} {wall:>6.2f}  "
                  f"{'yes' if ok else 'NO ':5}  {short(answer)}")
    print(f"load after: {os.getloadavg()}")
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
