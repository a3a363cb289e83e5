#!/usr/bin/python3
"""tervix-dev raw identify prints the frame it read beside the preparation's refusal.

rawgen writes an ORF of the E-M1MarkII (a geometry row without a pattern, so the reader takes the
file's); with its EXIF CFAPattern changed to red, green / red, blue the frame still reads, but the
develop's preparation refuses it. identify must print the frame (reader, size, levels, sources)
and the refusal, and exit 1; the unchanged file identifies with what the preparation settled and
exits 0.

usage: check_identify_prepare.py RAWGEN TERVIX_DEV
"""

import json
import subprocess
import sys
import tempfile

RGGB = bytes([0, 2, 0, 2, 0, 1, 1, 2])
RGRB = bytes([0, 2, 0, 2, 0, 1, 0, 2])


def identify(tervix_dev, path):
    run = subprocess.run([tervix_dev, "raw", "identify", path], capture_output=True, check=False)
    return run.returncode, json.loads(run.stdout)


def main():
    rawgen, tervix_dev = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        good, bad = scratch + "/good.orf", scratch + "/bad.orf"
        subprocess.run([rawgen, "orf", good, "--model", "E-M1MarkII", "--width", "96",
                        "--height", "32"], check=True)
        data = open(good, "rb").read()
        assert data.count(RGGB) == 1, "the CFAPattern is not where it should be"
        open(bad, "wb").write(data.replace(RGGB, RGRB))

        status, out = identify(tervix_dev, good)
        assert status == 0, (status, out)
        assert out["prepared"]["window"] == [0, 0, 64, 32], out["prepared"]
        assert "prepare_refusal" not in out, out

        status, out = identify(tervix_dev, bad)
        assert status == 1, (status, out)
        assert out["reader"] == "ORF" and out["width"] == 96, out
        assert out["cfa"]["pattern"] == [0, 1, 0, 2], out["cfa"]
        assert out["sources"]["cfa"] == "file", out["sources"]
        assert out["white_levels"] and out["black_levels"], out
        assert out["prepare_refusal"] == "this RAW file is not supported (not a Bayer arrangement)", \
            out["prepare_refusal"]
        assert "prepared" not in out, out
    print("ok")


if __name__ == "__main__":
    main()
