#!/usr/bin/python3
"""tervix-dev raw unpack writes a frame of three samples per pixel as a 16-bit PPM.

rawgen writes an 8-bit Coolscan scan (no mosaic: red, green and blue per pixel) and the samples
it stored; the unpack must be a P6 of the scan's size whose samples are the stored ones spread
over 16 bits (v x 257), and a mosaic file must still give a P5.

usage: check_unpack_rgb.py RAWGEN TERVIX_DEV
"""

import struct
import subprocess
import sys
import tempfile


def read_netpbm(path):
    """(magic, width, height, 16-bit samples) of a binary PGM or PPM of maximum 65535."""
    data = open(path, "rb").read()
    magic, size, maximum, body = data.split(b"\n", 3)
    width, height = (int(v) for v in size.split())
    assert maximum == b"65535", maximum
    count = len(body) // 2
    return magic, width, height, struct.unpack(">%dH" % count, body[: 2 * count])


def main():
    rawgen, tervix_dev = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        scan, stored, out = scratch + "/scan.nef", scratch + "/stored.raw16", scratch + "/out.ppm"
        subprocess.run([rawgen, "coolscan", scan, "--width", "24", "--height", "10", "--bits",
                        "8", "--mosaic", stored], check=True)
        subprocess.run([tervix_dev, "raw", "unpack", scan, out], check=True)
        magic, width, height, samples = read_netpbm(out)
        raw = open(stored, "rb").read()
        written = struct.unpack("<%dH" % (len(raw) // 2), raw)
        assert (magic, width, height) == (b"P6", 24, 10), (magic, width, height)
        assert list(samples) == [v * 257 for v in written], "samples differ from the scan's"

        mosaic, pgm = scratch + "/frame.dng", scratch + "/frame.pgm"
        subprocess.run([rawgen, "ljpeg-dng", mosaic, "--width", "32", "--height", "16"],
                       check=True)
        subprocess.run([tervix_dev, "raw", "unpack", mosaic, pgm], check=True)
        assert read_netpbm(pgm)[0] == b"P5"
    print("unpack writes RGB frames as PPM and mosaics as PGM")


if __name__ == "__main__":
    main()
