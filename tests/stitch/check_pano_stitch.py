#!/usr/bin/env python3
"""tervix-dev pano stitch --surface planar on frames of make_pano_frames.py against Hugin's chain
on the same frames: the PSNR of the panoramas against the photograph (pano_quality.py), over the
covered pixels and over the overlap band. Our warp resamples bilinearly, so the bar is Hugin's
chain with nona set to bilinear as well: ours must reach its PSNR less 1 dB in both (Hugin's own
figure moves by up to 0.15 dB between runs, as its feature matching samples at random, and ours
sits about 0.5 dB below it on the small set). With --cubic, Hugin's chain with nona's default cubic
interpolator, on the same control points and cameras, is measured and printed beside it (a figure
only, checked against nothing: the suite leaves it out, a render and a registration that cost
about a seventh of the check's processor time). Also checks the command's JSON line and the written
TIFF (canvas size, uncovered pixels transparent, a crop), and a second run with --max-edge 600
--crop: the canvas capped and the written picture cropped to covered pixels only.

    check_pano_stitch.py TERVIX_DEV FRAMES_DIR [--cubic]

Exit status 77 (skipped) when Hugin's tools are missing.
"""
import json
import math
import os
import sys
import tempfile

import pano_quality


def main(argv):
    tool, frames_dir = argv[1], argv[2]
    cubic = "--cubic" in argv[3:]
    missing = pano_quality.hugin_missing()
    if missing:
        print("skipped: missing %s" % ", ".join(missing))
        return 77
    truth, files = pano_quality.load_truth(frames_dir)
    hfov = math.degrees(2 * math.atan(truth["size"][0] / 2 / truth["focal"]))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        ours_path = os.path.join(work, "ours.tif")
        out, _, _ = pano_quality.timed([tool, "pano", "stitch", "--surface", "planar", ours_path] + files)
        report = json.loads(out)
        hugin_path = os.path.join(work, "hugin.tif")
        pto, _ = pano_quality.hugin_align(files, hfov, work)
        pano_quality.hugin_render(pto, work, hugin_path, interpolator=5)
        hugin = pano_quality.psnr(hugin_path, truth)
        hugin_cubic = None
        if cubic:
            pano_quality.hugin_render(pto, work, hugin_path)
            hugin_cubic = pano_quality.psnr(hugin_path, truth)
        ours = pano_quality.psnr(ours_path, truth)
        rgb, cover = pano_quality.read_panorama(ours_path)
        # A small canvas, written cropped: every pixel of the crop is covered.
        small_path = os.path.join(work, "small.tif")
        out, _, _ = pano_quality.timed([tool, "pano", "stitch", "--surface", "planar", "--crop",
                                        "--max-edge", "600", "--bands", "2", small_path] + files)
        small = json.loads(out)
        small_rgb, small_cover = pano_quality.read_panorama(small_path)
    figures = {"ours_db": ours, "hugin_bilinear_db": hugin, "report": report}
    if cubic:
        figures["hugin_cubic_db"] = hugin_cubic
    print(json.dumps(figures))
    if report["frames_used"] != list(range(len(files))):
        failures.append("frames used %s" % report["frames_used"])
    if [report["canvas"]["width"], report["canvas"]["height"]] != [rgb.shape[1], rgb.shape[0]]:
        failures.append("canvas %s against the file's %s" % (report["canvas"], rgb.shape[:2]))
    if cover.all():
        failures.append("no pixel is left uncovered")
    crop = report["crop"]
    if not crop or not (0 < crop["width"] <= 1 and 0 < crop["height"] <= 1):
        failures.append("no crop %s" % crop)
    canvas = small["canvas"]
    if max(canvas["width"], canvas["height"]) != 600 or not small["cropped"]:
        failures.append("--max-edge 600 --crop gave %s" % small)
    else:
        want = (round(small["crop"]["height"] * canvas["height"]),
                round(small["crop"]["width"] * canvas["width"]))
        if abs(small_rgb.shape[0] - want[0]) > 1 or abs(small_rgb.shape[1] - want[1]) > 1:
            failures.append("cropped picture %s, not %s" % (small_rgb.shape[:2], want))
        if not small_cover.all():
            failures.append("the cropped picture has uncovered pixels")
    for name, a, b in (("covered", ours[0], hugin[0]), ("overlap", ours[1], hugin[1])):
        if a < b - 1.0:
            failures.append("%s PSNR %.2f dB below bilinear Hugin's %.2f dB less 1" % (name, a, b))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
