#!/usr/bin/python3
"""Writes the floating-point CFA DNG files of tests/data/rawdec/tifffile_float with
python3-tifffile, a TIFF writer independent of this project: tiled half- and single-precision
samples whose largest value lies in the range the develop takes as it is (4096 to 32767), with the
colour tags a develop needs. The unpacking tests compare the mosaic with tifffile's read-back.

Run with Debian's interpreter (python3-tifffile):
    /usr/bin/python3 tests/data/rawdec/make_tifffile_float_dngs.py
The output is deterministic; running it again rewrites the same bytes.
"""
import pathlib

import numpy as np
import tifffile

OUT = pathlib.Path(__file__).resolve().parent / "tifffile_float"

DENOMINATOR = 10000
CM1 = [0.7034, -0.1978, -0.0532, -0.4321, 1.2112, 0.2214, -0.0812, 0.1733, 0.6098]


def srational(values):
    pairs = []
    for v in values:
        pairs += [round(v * DENOMINATOR), DENOMINATOR]
    return tuple(pairs)


def tags(model):
    return [
        (50706, "B", 4, (1, 4, 0, 0), True),   # DNGVersion
        (271, "s", 0, "Tifffile", True),
        (272, "s", 0, model, True),
        (33421, "H", 2, (2, 2), True),          # CFARepeatPatternDim
        (33422, "B", 4, (0, 1, 1, 2), True),    # CFAPattern
        (50717, "I", 1, (32767,), True),        # WhiteLevel
        (50721, "2i", 9, srational(CM1), True),  # ColorMatrix1
        (50778, "H", 1, (21,), True),           # CalibrationIlluminant1
        (50728, "2I", 3, srational([0.5, 1.0, 0.7]), True),  # AsShotNeutral
        (50829, "I", 4, (2, 2, 46, 62), True),  # ActiveArea
    ]


def main():
    OUT.mkdir(exist_ok=True)
    base = np.add.outer(np.arange(48) * 301.25, np.arange(64) * 97.5) + 100.0
    for name, dtype, byteorder in [
        ("float16_cfa_tiles_le.dng", np.float16, "<"),
        ("float32_cfa_tiles_be.dng", np.float32, ">"),
    ]:
        data = (base * (30000.0 / base.max())).astype(dtype)
        with tifffile.TiffWriter(OUT / name, byteorder=byteorder) as writer:
            writer.write(data, metadata=None, software=False, photometric=32803, tile=(32, 32),
                         extratags=tags(name.removesuffix(".dng")))


if __name__ == "__main__":
    main()
