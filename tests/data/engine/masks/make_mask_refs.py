#!/usr/bin/python3
"""Writes the reference masks of tests/data/engine/masks with numpy, computed from the masks'
formulas independently of the engine's code: a 97 x 61 float picture (with negative, above-one
and grey pixels) and the linear, radial (ellipse and rotated rectangle), range, hue range and
colour range masks of it. The engine's mask tests read the picture, run each operation with the
parameters of CASES and compare with the stored mask.

Files (raw little-endian float32, rows from the top): picture.f32 (R, G, B, A per pixel) and one
<name>.f32 per case (one value per pixel). Run with Debian's interpreter (python3-numpy):
    /usr/bin/python3 tests/data/engine/masks/make_mask_refs.py
The output is deterministic; running it again rewrites the same bytes.
"""
import pathlib

import numpy as np

OUT = pathlib.Path(__file__).resolve().parent
W, H = 97, 61
DEG = 0.017453292


def picture():
    rng = np.random.default_rng(20261219)
    rgb = rng.uniform(-0.15, 1.35, size=(H, W, 3))
    # Every seventh pixel a grey (some of them negative or above one).
    grey = (np.arange(W * H).reshape(H, W) % 7) == 0
    rgb[grey] = rgb[grey][:, :1]
    # A band of colours of high chroma and one of near-neutral ones.
    rgb[10, :, :] = np.stack([np.linspace(0, 1, W), np.linspace(1, 0, W), np.full(W, 0.2)], 1)
    rgb[20, :, :] = 0.4 + 0.004 * rng.uniform(-1, 1, size=(W, 3))
    rgb[30, 5, :] = [0.0, 0.0, 0.0]
    rgb[30, 6, :] = [2.5, 2.5, 2.5]
    out = np.ones((H, W, 4))
    out[:, :, :3] = rgb
    return out.astype(np.float32)


def smoothstep(e0, e1, x):
    if e0 >= e1:
        return np.where(x < e0, 0.0, 1.0)
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def smootherstep(e0, e1, x):
    if e0 >= e1:
        return np.where(x < e0, 0.0, 1.0)
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * t * (t * (6 * t - 15) + 10)


def grid():
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    return (x + 0.5) / W, (y + 0.5) / H


def linear(p):
    nx, ny = grid()
    a = p["angle"] * DEG
    t = (nx - 0.5) * np.cos(a) + (ny - 0.5) * np.sin(a) + 0.5
    span = max(p["span"], 0.02)
    return 1 - smoothstep(p["position"] - span / 2, p["position"] + span / 2, t)


def radial(p):
    nx, ny = grid()
    aspect = min(max(p["aspect"], 0.1), 10)
    rx = p["radius"] * np.sqrt(aspect)
    ry = p["radius"] / np.sqrt(aspect)
    th = -p["rotation"] * DEG
    square = p.get("shape") is not None
    short = min(W, H)
    sx, sy = (W / short, H / short) if square else (1.0, 1.0)
    px = (nx - p["center_x"]) * sx
    py = (ny - p["center_y"]) * sy
    u = (px * np.cos(th) - py * np.sin(th)) / rx
    v = (py * np.cos(th) + px * np.sin(th)) / ry
    if p.get("shape") == "rectangle":
        qx, qy = np.abs(u) - 1, np.abs(v) - 1
        d = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0)) + np.minimum(np.maximum(qx, qy), 0)
    else:
        d = np.hypot(u, v) - 1
    return 1 - smoothstep(-p["feather"], 0.0, d)


def srgb_encode(y):
    y = np.maximum(y, 0)
    return np.where(y <= 0.0031308, 12.92 * y, 1.055 * np.power(y, 1 / 2.4) - 0.055)


def srgb_decode(c):
    return np.where(c <= 0.04045, c / 12.92, np.power((c + 0.055) / 1.055, 2.4))


def hsv(rgb):
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    mx = rgb.max(-1)
    mn = rgb.min(-1)
    delta = mx - mn
    valid = ~((mx < 1e-6) | (delta < 1e-6))
    safe = np.where(valid, delta, 1.0)
    sat = np.where(valid, delta / np.where(valid, mx, 1.0), 0.0)
    sector = np.where(mx == r, np.fmod((g - b) / safe, 6),
                      np.where(mx == g, (b - r) / safe + 2, (r - g) / safe + 4))
    hue = np.fmod(sector * 60, 360)
    hue = np.where(hue < 0, hue + 360, hue)
    return sat, np.where(valid, hue, 0.0)


def range_mask(p, rgb):
    y = 0.2126 * rgb[..., 0] + 0.7152 * rgb[..., 1] + 0.0722 * rgb[..., 2]
    lum = np.clip(srgb_encode(y), 0, 1)
    sat, hue = hsv(rgb)
    s = max(p["softness"], 0.0001)
    lw = smootherstep(p["luma_low"] - s, p["luma_low"], lum) * (
        1 - smootherstep(p["luma_high"], p["luma_high"] + s, lum))
    sw = smootherstep(p["sat_low"] - s, p["sat_low"], sat) * (
        1 - smootherstep(p["sat_high"], p["sat_high"] + s, sat))
    c = np.fmod(p["hue_center"], 360)
    c = c + 360 if c < 0 else c
    d = np.abs(hue - c)
    dist = np.minimum(d, 360 - d)
    hw = 1 - smoothstep(p["hue_width"], p["hue_width"] + s * 180, dist)
    return lw * sw * hw


def oklab_ab(rgb):
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    l_ = np.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b)
    m_ = np.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b)
    s_ = np.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b)
    a = 1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_
    bb = 0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_
    return a, bb


def hue_range(p, rgb):
    a, b = oklab_ab(rgb)
    chroma = np.hypot(a, b)
    h = np.degrees(np.arctan2(b, a))
    h = np.where(h < 0, h + 360, h)
    d = np.fmod(p["band_center"] - h, 360)
    d = np.where(d > 180, d - 360, d)
    d = np.where(d < -180, d + 360, d)
    gate = smootherstep(0.0, 1.0, np.clip((chroma - 0.01) / 0.04, 0, 1))
    half = max(p["hue_range"], 0) / 2
    return gate * (1 - smootherstep(half, half + max(p["hue_falloff"], 0.001), np.abs(d)))


def color_range(p, rgb):
    hexa = p["color"]
    target = srgb_decode(np.array([int(hexa[i:i + 2], 16) / 255 for i in (1, 3, 5)]))
    dist = np.sqrt(((rgb - target) ** 2).sum(-1))
    return 1 - smoothstep(p["range"], p["range"] + max(p["falloff"], 1e-6), dist)


CASES = {
    "linear": ("tervix.linear_mask", {"angle": 30, "position": 0.45, "span": 0.3}, linear),
    "radial_ellipse": ("tervix.radial_mask",
                       {"center_x": 0.45, "center_y": 0.55, "radius": 0.35, "feather": 0.4,
                        "aspect": 1.5, "rotation": 20}, radial),
    "radial_rectangle": ("tervix.radial_mask",
                         {"center_x": 0.5, "center_y": 0.5, "radius": 0.3, "feather": 0.3,
                          "aspect": 2, "rotation": 35, "shape": "rectangle"}, radial),
    "range": ("tervix.range_mask",
              {"luma_low": 0.2, "luma_high": 0.8, "sat_low": 0.1, "sat_high": 0.9,
               "hue_center": 40, "hue_width": 60, "softness": 0.15}, range_mask),
    "hue_range": ("tervix.hue_range_mask",
                  {"band_center": 250, "hue_range": 80, "hue_falloff": 40}, hue_range),
    "color_range": ("tervix.color_range_mask",
                    {"color": "#C08040", "range": 0.3, "falloff": 0.2}, color_range),
}


def main():
    pic = picture()
    (OUT / "picture.f32").write_bytes(pic.astype("<f4").tobytes())
    rgb = pic[..., :3].astype(np.float64)
    for name, (_, params, fn) in CASES.items():
        m = fn(params) if fn in (linear, radial) else fn(params, rgb)
        (OUT / f"{name}.f32").write_bytes(m.astype("<f4").tobytes())


if __name__ == "__main__":
    main()
