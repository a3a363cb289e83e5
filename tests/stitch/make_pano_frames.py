#!/usr/bin/python3
"""Overlapping frames with known cameras, cut from one real photograph.

The photograph (tests/data/io/jpg_iphone_p3_o6.jpg, 4032 x 3024 stored, upright 3024 x 4032) is
taken as a pinhole picture with a focal length of 3060 px at full size. Each frame is what a
camera at the same centre sees of it when turned by a known yaw, pitch and roll (degrees), with
its own exposure gain; the frame's focal length is given in its own pixels. Frames are written as
8-bit PNG files, with truth.json beside them (sizes, focal, views, rotations as nine numbers).

    make_pano_frames.py small OUTDIR   three 800 x 1000 frames, yaw -10/0/+10, focal 1500
    make_pano_frames.py five OUTDIR    five 800 x 1000 frames, yaw -10..+10, focal 1500
    make_pano_frames.py large OUTDIR   the same five views as 1600 x 2000 frames, focal 3000
    --stranger PHOTO.jpg               adds a last frame cut from another photograph

Decoding goes through djpeg (libjpeg-turbo's tool); the warp runs on whole NumPy arrays.
"""
import json
import math
import os
import struct
import subprocess
import sys
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "data", "io", "jpg_iphone_p3_o6.jpg")
SOURCE_FOCAL = 3060.0
SOURCE_LONG = 4032

FIVE_VIEWS = [(-10, 1.5, -1.5, 0.85), (-5, -1.0, 1.0, 0.95), (0, 0, 0, 1.0), (5, 1.0, -1.0, 1.1),
              (10, -1.5, 1.5, 1.2)]
PRESETS = {
    "small": dict(size=(800, 1000), focal=1500.0, scale=2,
                  views=[(-10, 1.5, -1.5, 0.85), (0, 0, 0, 1.0), (10, -1.5, 1.5, 1.2)]),
    "five": dict(size=(800, 1000), focal=1500.0, scale=2, views=FIVE_VIEWS),
    "large": dict(size=(1600, 2000), focal=3000.0, scale=1, views=FIVE_VIEWS),
}


def read_ppm(path, scale):
    data = subprocess.run(["djpeg", "-scale", "1/%d" % scale, "-ppm", path],
                          check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maxval, one whitespace byte, then the samples.
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit("unexpected djpeg output")
    return int(fields[1]), int(fields[2]), data[pos:]


def upright(width, height, pixels):
    """EXIF orientation 6: the upright picture is the stored one turned 90 degrees clockwise."""
    stored = np.frombuffer(pixels, dtype=np.uint8).reshape(height, width, 3)
    # upright (x, y) comes from stored (y, height - 1 - x)
    return height, width, np.ascontiguousarray(stored[::-1].transpose(1, 0, 2))


def rotation(yaw, pitch, roll):
    def axis(ax, ay, az, angle):
        c, s, k = math.cos(angle), math.sin(angle), 1 - math.cos(angle)
        return [c + ax * ax * k, ax * ay * k - s * az, ax * az * k + s * ay,
                ax * ay * k + s * az, c + ay * ay * k, ay * az * k - s * ax,
                ax * az * k - s * ay, ay * az * k + s * ax, c + az * az * k]

    def mul(a, b):
        return [sum(a[i * 3 + k] * b[k * 3 + j] for k in range(3)) for i in range(3) for j in range(3)]

    d = math.pi / 180
    return mul(axis(0, 0, 1, roll * d), mul(axis(1, 0, 0, pitch * d), axis(0, 1, 0, yaw * d)))


def render(src, focal, size, view):
    """The frame as rows of RGB bytes: each pixel's ray, turned into the photograph, sampled
    bilinearly there and scaled by the frame's gain (black where the ray leaves the photograph)."""
    sw, sh, pixels = src
    w, h = size
    r = rotation(*view[:3])
    gain = view[3]
    rt = [r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8]]
    scx, scy = sw / 2.0, sh / 2.0
    sf = focal_of_source(sw, sh)
    u = ((np.arange(w, dtype=np.float64) - w / 2.0) / focal)[np.newaxis, :]
    v = ((np.arange(h, dtype=np.float64) - h / 2.0) / focal)[:, np.newaxis]
    wx = rt[0] * u + rt[1] * v + rt[2]
    wy = rt[3] * u + rt[4] * v + rt[5]
    wz = rt[6] * u + rt[7] * v + rt[8]
    ahead = wz > 1e-9
    wz = np.where(ahead, wz, 1.0)
    sx = sf * wx / wz + scx
    sy = sf * wy / wz + scy
    inside = ahead & (sx >= 0) & (sy >= 0) & (sx <= sw - 1) & (sy <= sh - 1)
    sx, sy = sx[inside], sy[inside]
    x0, y0 = sx.astype(np.int64), sy.astype(np.int64)
    x1, y1 = np.minimum(x0 + 1, sw - 1), np.minimum(y0 + 1, sh - 1)
    fx, fy = (sx - x0)[:, np.newaxis], (sy - y0)[:, np.newaxis]
    p00, p10 = pixels[y0, x0].astype(np.float64), pixels[y0, x1].astype(np.float64)
    p01, p11 = pixels[y1, x0].astype(np.float64), pixels[y1, x1].astype(np.float64)
    top = p00 + (p10 - p00) * fx
    bottom = p01 + (p11 - p01) * fx
    val = (top + (bottom - top) * fy) * gain
    out = np.zeros((h, w, 3), dtype=np.uint8)
    out[inside] = np.where(val >= 255, 255, np.floor(val + 0.5)).astype(np.uint8)
    return out.tobytes()


def focal_of_source(sw, sh):
    return SOURCE_FOCAL * max(sw, sh) / SOURCE_LONG


def write_png(path, w, h, rgb):
    raw = b"".join(b"\x00" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def main(argv):
    if len(argv) < 3 or argv[1] not in PRESETS:
        raise SystemExit(__doc__)
    preset = PRESETS[argv[1]]
    out_dir = argv[2]
    stranger = None
    if len(argv) == 5 and argv[3] == "--stranger":
        stranger = argv[4]
    os.makedirs(out_dir, exist_ok=True)
    src = upright(*read_ppm(SOURCE, preset["scale"]))
    truth = {"size": preset["size"], "focal": preset["focal"], "frames": []}
    for i, view in enumerate(preset["views"]):
        name = "frame%d.png" % i
        rgb = render(src, preset["focal"], preset["size"], view)
        write_png(os.path.join(out_dir, name), preset["size"][0], preset["size"][1], rgb)
        truth["frames"].append({"file": name, "yaw": view[0], "pitch": view[1], "roll": view[2],
                                "gain": view[3], "rotation": rotation(*view[:3])})
    if stranger:
        sw, sh, pixels = read_ppm(stranger, 1)
        name = "stranger.png"
        write_png(os.path.join(out_dir, name), sw, sh, pixels)
        truth["stranger"] = name
    with open(os.path.join(out_dir, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)


if __name__ == "__main__":
    main(sys.argv)
