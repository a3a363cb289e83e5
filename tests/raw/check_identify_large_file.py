#!/usr/bin/python3
"""tervix-dev raw identify on a large file reads only what the decoder looks at.

A small DNG is copied into a scratch folder and extended by a sparse tail to 1 GiB. Its identify
must give the same JSON as the small file's, and the process's peak resident memory must stay far
below the file's size (a tool that reads the whole file into memory holds at least all of it).

usage: check_identify_large_file.py TERVIX_DEV DNG
"""

import os
import shutil
import subprocess
import sys
import tempfile

FILE_BYTES = 1 << 30
PEAK_LIMIT_BYTES = FILE_BYTES // 2


def identify(tervix_dev, path):
    """(exit status, stdout, peak resident bytes) of one identify."""
    child = subprocess.Popen([tervix_dev, "raw", "identify", path], stdout=subprocess.PIPE)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    return os.waitstatus_to_exitcode(status), out, usage.ru_maxrss * 1024


def main():
    tervix_dev, dng = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tervix-identify-") as work:
        large = os.path.join(work, "large.dng")
        shutil.copyfile(dng, large)
        os.truncate(large, FILE_BYTES)
        small_status, small_out, _ = identify(tervix_dev, dng)
        status, out, peak = identify(tervix_dev, large)
    failures = []
    if small_status != 0 or b'"reader": "DNG"' not in small_out:
        failures.append(f"the small DNG did not identify (status {small_status})")
    if status != 0 or out != small_out:
        failures.append(f"the extended DNG identified differently (status {status})")
    if peak >= PEAK_LIMIT_BYTES:
        failures.append(f"peak resident {peak >> 20} MiB for a {FILE_BYTES >> 20} MiB file")
    for failure in failures:
        print(failure)
    print(f"peak resident {peak >> 20} MiB for a {FILE_BYTES >> 20} MiB file")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
