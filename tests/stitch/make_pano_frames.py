#!/usr/bin/env python3
"""Overlapping frames with known cameras, cut from one real photograph.

The photograph (tests/data/io/jpg_iphone_p3_o6.jpg, 4032 x 3024 stored, upright 3024 x 4032) is
taken as a pinhole picture with a focal length of 3060 px at full size. Each frame is what a
camera at the same centre sees of it when turned by a known yaw, pitch and roll (degrees), with
its own exposure gain; the frame's focal length is given in its own pixels. Frames are written as
8-bit PNG files, with truth.json beside them (sizes, focal, views, rotations as nine numbers).

    make_pano_frames.py small OUTDIR   three 800 x 1000 frames, yaw -10/0/+10, focal 1500
    make_pano_frames.py large OUTDIR   five 1600 x 2000 frames, yaw -10..+10, focal 3000
    --stranger PHOTO.jpg               adds a last frame cut from another photograph

Decoding goes through djpeg (libjpeg-turbo's tool); the warp is plain Python and takes some
seconds per megapixel.
"""
import json
import math
import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "data", "io", "jpg_iphone_p3_o6.jpg")
SOURCE_FOCAL = 3060.0
SOURCE_LONG = 4032

PRESETS = {
    "small": dict(size=(800, 1000), focal=1500.0, scale=2,
                  views=[(-10, 1.5, -1.5, 0.85), (0, 0, 0, 1.0), (10, -1.5, 1.5, 1.2)]),
    "large": dict(size=(1600, 2000), focal=3000.0, scale=1,
                  views=[(-10, 1.5, -1.5, 0.85), (-5, -1.0, 1.0, 0.95), (0, 0, 0, 1.0),
                         (5, 1.0, -1.0, 1.1), (10, -1.5, 1.5, 1.2)]),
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
    out = bytearray(len(pixels))
    new_w, new_h = height, width
    for y in range(new_h):
        # upright (x, y) comes from stored (y, height - 1 - x)
        for x in range(new_w):
            sx, sy = y, height - 1 - x
            s = (sy * width + sx) * 3
            d = (y * new_w + x) * 3
            out[d:d + 3] = pixels[s:s + 3]
    return new_w, new_h, bytes(out)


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
    sw, sh, pixels = src
    w, h = size
    r = rotation(*view[:3])
    gain = view[3]
    rt = [r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8]]
    scx, scy = sw / 2.0, sh / 2.0
    out = bytearray(w * h * 3)
    sf = focal_of_source(sw, sh)
    for y in range(h):
        v = (y - h / 2.0) / focal
        for x in range(w):
            u = (x - w / 2.0) / focal
            wx = rt[0] * u + rt[1] * v + rt[2]
            wy = rt[3] * u + rt[4] * v + rt[5]
            wz = rt[6] * u + rt[7] * v + rt[8]
            if wz <= 1e-9:
                continue
            sx = sf * wx / wz + scx
            sy = sf * wy / wz + scy
            if sx < 0 or sy < 0 or sx > sw - 1 or sy > sh - 1:
                continue
            x0, y0 = int(sx), int(sy)
            x1, y1 = min(x0 + 1, sw - 1), min(y0 + 1, sh - 1)
            fx, fy = sx - x0, sy - y0
            i00, i10 = (y0 * sw + x0) * 3, (y0 * sw + x1) * 3
            i01, i11 = (y1 * sw + x0) * 3, (y1 * sw + x1) * 3
            d = (y * w + x) * 3
            for c in range(3):
                top = pixels[i00 + c] + (pixels[i10 + c] - pixels[i00 + c]) * fx
                bottom = pixels[i01 + c] + (pixels[i11 + c] - pixels[i01 + c]) * fx
                val = (top + (bottom - top) * fy) * gain
                out[d + c] = 255 if val >= 255 else int(val + 0.5)
    return bytes(out)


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
