"""Seam quality of a stitched panorama against the photograph its frames were cut from.

The frames of make_pano_frames.py are pinhole views of one photograph from the same centre, so a
panorama on the plane relates to the photograph by one homography. The panorama is registered to
the photograph (SIFT features, ratio test, RANSAC homography in OpenCV), warped into it, one global
gain is fitted (the frames' exposures differ, and any stitcher picks its own overall level), and
the PSNR (peak 255) is measured over the covered pixels and over the band where two or more
frames overlap (from the true cameras). The covered area loses 3 pixels at its border, where
every stitcher's edge interpolation differs.

Also runs Hugin's chain on the same frames as the peer: pto_gen with the true field of view,
cpfind --multirow, cpclean, autooptimiser -a -m -l -s, pano_modify --projection=0 --canvas=AUTO,
nona -m TIFF_m and enblend, with OMP_WAIT_POLICY=PASSIVE (their OpenMP threads otherwise spin on a
loaded machine).
"""
import json
import math
import os
import resource
import shutil
import subprocess
import sys
import time

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_pano_frames  # noqa: E402

HUGIN_TOOLS = ("pto_gen", "cpfind", "cpclean", "autooptimiser", "pano_modify", "nona", "enblend")
HUGIN_ENV = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")


def hugin_missing():
    return [t for t in HUGIN_TOOLS if shutil.which(t) is None]


def load_truth(frames_dir):
    with open(os.path.join(frames_dir, "truth.json")) as f:
        truth = json.load(f)
    files = [os.path.join(frames_dir, fr["file"]) for fr in truth["frames"]]
    return truth, files


def timed(cmd, env=None):
    """Runs cmd; returns (stdout, wall seconds, processor seconds of the child)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return out, wall, cpu


def peak_rss_children_mib():
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0


def hugin_align(files, hfov, work):
    """Hugin's control points and cameras for the frames, on the plane; returns the project's path
    and (wall, cpu) summed over its steps."""
    pto = os.path.join(work, "pano.pto")
    wall = cpu = 0.0
    steps = [["pto_gen", "--fov=%.6f" % hfov, "-o", pto] + files,
             ["cpfind", "--multirow", "-o", pto, pto],
             ["cpclean", "-o", pto, pto],
             ["autooptimiser", "-a", "-m", "-l", "-s", "-o", pto, pto],
             ["pano_modify", "--projection=0", "--canvas=AUTO", "-o", pto, pto]]
    for cmd in steps:
        _, w, c = timed(cmd, HUGIN_ENV)
        wall += w
        cpu += c
    return pto, (wall, cpu)


def hugin_render(pto, work, out_path, interpolator=None):
    """nona and enblend on an aligned project; returns (wall, cpu). interpolator replaces nona's
    (pto "m i" values: 0 its default cubic, 5 bilinear)."""
    prefix = os.path.join(work, "remapped")
    for name in os.listdir(work):
        if name.startswith("remapped"):
            os.remove(os.path.join(work, name))
    if interpolator is not None:
        with open(pto) as f:
            lines = [("m i%d\n" % interpolator) if line.startswith("m ") else line for line in f]
        pto = os.path.join(work, "pano_i%d.pto" % interpolator)
        with open(pto, "w") as f:
            f.writelines(lines)
    wall, cpu = 0.0, 0.0
    _, w, c = timed(["nona", "-m", "TIFF_m", "-o", prefix, pto], HUGIN_ENV)
    wall += w
    cpu += c
    parts = sorted(os.path.join(work, n) for n in os.listdir(work)
                   if n.startswith("remapped") and n.endswith(".tif"))
    _, w, c = timed(["enblend", "-o", out_path] + parts, HUGIN_ENV)
    return wall + w, cpu + c


_SOURCES = {}


def source_picture(truth):
    """The upright photograph at the scale the frames were cut from, as float RGB, with its SIFT
    features; read and described once per scale."""
    preset = next(p for p in make_pano_frames.PRESETS.values()
                  if list(p["size"]) == list(truth["size"]) and p["focal"] == truth["focal"])
    scale = preset["scale"]
    if scale not in _SOURCES:
        w, h, pixels = make_pano_frames.read_ppm(make_pano_frames.SOURCE, scale)
        stored = np.frombuffer(pixels, dtype=np.uint8).reshape(h, w, 3)
        source = np.ascontiguousarray(np.rot90(stored, -1)).astype(np.float64)
        gray = cv2.cvtColor(np.clip(source, 0, 255).astype(np.uint8), cv2.COLOR_RGB2GRAY)
        _SOURCES[scale] = (source, cv2.SIFT_create().detectAndCompute(gray, None))
    return _SOURCES[scale]


def overlap_mask(truth, shape):
    """Pixels of the photograph that two or more of the frames see."""
    sh, sw = shape[:2]
    sf = make_pano_frames.focal_of_source(sw, sh)
    ys, xs = np.mgrid[0:sh, 0:sw].astype(np.float64)
    d = np.stack([(xs - sw / 2.0) / sf, (ys - sh / 2.0) / sf, np.ones_like(xs)], axis=-1)
    w, h = truth["size"]
    f = truth["focal"]
    count = np.zeros((sh, sw), dtype=np.int32)
    for fr in truth["frames"]:
        r = np.array(fr["rotation"]).reshape(3, 3)
        c = d @ r.T
        with np.errstate(divide="ignore", invalid="ignore"):
            px = f * c[..., 0] / c[..., 2] + w / 2.0
            py = f * c[..., 1] / c[..., 2] + h / 2.0
        inside = (c[..., 2] > 1e-9) & (px >= 0) & (px <= w - 1) & (py >= 0) & (py <= h - 1)
        count += inside
    return count >= 2


def read_panorama(path):
    """RGB as float 0..255 and coverage (alpha at least half) of an 8- or 16-bit RGBA TIFF."""
    img = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    if img is None:
        raise SystemExit("%s does not read" % path)
    scale = 255.0 / (65535.0 if img.dtype == np.uint16 else 255.0)
    rgb = img[..., 2::-1].astype(np.float64) * scale
    alpha = img[..., 3].astype(np.float64) * scale if img.shape[2] == 4 else np.full(img.shape[:2], 255.0)
    return rgb, alpha >= 127.5


def register(pano_rgb, pano_cover, source_features):
    """The homography taking panorama pixels to the photograph's (its SIFT features given)."""
    sift = cv2.SIFT_create()
    g1 = cv2.cvtColor(np.clip(pano_rgb, 0, 255).astype(np.uint8), cv2.COLOR_RGB2GRAY)
    k1, d1 = sift.detectAndCompute(g1, pano_cover.astype(np.uint8) * 255)
    k2, d2 = source_features
    matches = cv2.BFMatcher().knnMatch(d1, d2, k=2)
    good = [m for m, n in (p for p in matches if len(p) == 2) if m.distance < 0.75 * n.distance]
    a = np.float32([k1[m.queryIdx].pt for m in good])
    b = np.float32([k2[m.trainIdx].pt for m in good])
    h, _ = cv2.findHomography(a, b, cv2.RANSAC, 1.5, maxIters=10000, confidence=0.9999)
    if h is None:
        raise SystemExit("the panorama does not register to the photograph")
    return h


def psnr(pano_path, truth):
    """(PSNR over the covered pixels, PSNR over the overlap band) against the photograph."""
    source, features = source_picture(truth)
    rgb, cover = read_panorama(pano_path)
    hmat = register(rgb, cover, features)
    sh, sw = source.shape[:2]
    warped = cv2.warpPerspective(rgb.astype(np.float32), hmat, (sw, sh), flags=cv2.INTER_LINEAR)
    wcover = cv2.warpPerspective(cover.astype(np.uint8) * 255, hmat, (sw, sh),
                                 flags=cv2.INTER_NEAREST)
    wcover = cv2.erode(wcover, np.ones((7, 7), np.uint8)) > 0
    overlap = overlap_mask(truth, source.shape) & wcover

    def measure(mask):
        s = source[mask]
        p = warped[mask].astype(np.float64)
        gain = float((s * p).sum() / max((p * p).sum(), 1e-12))
        err = np.clip(gain * p, 0, 255) - s
        mse = float((err * err).mean())
        return 10 * math.log10(255.0 ** 2 / max(mse, 1e-12))

    return measure(wcover), measure(overlap)
