#!/usr/bin/python3
"""tervix-dev raw develop to a JPEG fitted to a long side, with no memory budget set.

The develop is reduced band by band straight into the JPEG encoder; the work must fit what it
reserves for itself whatever the size asked, so each case must write a baseline JPEG of the
fitted size. Cases: a thumbnail, a fitted picture larger than one band across, and the whole frame.

usage: check_develop_fitted_jpeg.py TERVIX_DEV DNG
"""

import os
import struct
import subprocess
import sys
import tempfile

# (long side asked, width and height expected) for the 1734 x 1156 frame of the colour chart DNG.
CASES = [(256, (256, 171)), (1024, (1024, 683)), (1734, (1734, 1156))]


def jpeg_size(data):
    """(width, height) from the first start-of-frame marker, or None."""
    at = 2
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        length = struct.unpack('>H', data[at + 2:at + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack('>HH', data[at + 5:at + 9])
            return width, height
        at += 2 + length
    return None


def main():
    tervix_dev, dng = sys.argv[1], sys.argv[2]
    env = {k: v for k, v in os.environ.items() if k != 'TERVIX_MEMORY_LIMIT_MB'}
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        for long_side, want in CASES:
            out = os.path.join(scratch, f'fit_{long_side}.jpg')
            run = subprocess.run([tervix_dev, 'raw', 'develop', '--long-side', str(long_side), dng,
                                  out], env=env, capture_output=True, text=True, timeout=600)
            if run.returncode != 0:
                print(f'--long-side {long_side}: exit {run.returncode}: {run.stderr.strip()}')
                failed += 1
                continue
            with open(out, 'rb') as f:
                got = jpeg_size(f.read())
            if got != want:
                print(f'--long-side {long_side}: wrote {got}, expected {want}')
                failed += 1
            else:
                print(f'--long-side {long_side}: {got[0]} x {got[1]}')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
