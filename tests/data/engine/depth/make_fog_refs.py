#!/usr/bin/python3
"""Writes the fog references of tests/data/engine/depth with numpy, computed in double precision
from the fog's formulas, independently of the engine's code: a 48 x 32 picture of random linear
colours (alpha random too) and a depth plane with values below 0 and above 1 (read clamped to 0..1), then the fog of each
case of CASES with the texture off (the exponential law, the start, the falloff, the levelled depth,
the desaturation and the fog colour of hue, saturation and level). The engine's test reads the
picture and the depth, runs "tervix.fog" with the same parameters and compares.

Files (raw little-endian float32, rows from the top): picture.f32 (R, G, B, A per pixel),
depth.f32 (one value per pixel) and fog_<name>.f32 (R, G, B, A). Run with Debian's interpreter
(python3-numpy):
    /usr/bin/python3 tests/data/engine/depth/make_fog_refs.py
The output is deterministic; running it again rewrites the same bytes.
"""
import pathlib

import numpy as np

OUT = pathlib.Path(__file__).resolve().parent
W, H = 48, 32
LUMA = np.array([0.2126, 0.7152, 0.0722])

# name: the node's parameters
CASES = {
    "defaults": {"density": 100},
    "thin": {"density": 35, "start": 20, "falloff": 80, "desat": 60},
    "steep": {"density": 70, "falloff": 0, "fog_hue": 30, "fog_sat": 80, "fog_level": 40},
    "levelled": {"density": 90, "depth_black": 0.2, "depth_white": 0.9, "depth_gamma": 1.8,
                 "depth_black_soft": 40, "depth_white_soft": 20, "fog_hue": -100},
}


def inputs():
    rng = np.random.default_rng(20261219)
    px = np.ones((H * W, 4))
    px[:, :3] = rng.uniform(-0.05, 1.4, size=(H * W, 3))
    px[:, 3] = rng.uniform(0, 1, size=H * W)
    yy, xx = np.mgrid[0:H, 0:W]
    depth = (xx / (W - 1)) * 1.2 - 0.1 + 0.05 * np.sin(yy * 0.7)
    return px.astype(np.float32), depth.reshape(-1).astype(np.float32)


def srgb_decode(v):
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def fog_colour(hue, sat, level):
    v = srgb_decode(min(max(level / 100.0, 0.02), 0.98))
    h = hue % 360.0
    x = 1.0 - abs((h / 60.0) % 2.0 - 1.0)
    pure = [(1, x, 0), (x, 1, 0), (0, 1, x), (0, x, 1), (x, 0, 1), (1, 0, x)][min(int(h // 60), 5)]
    s = sat / 100.0
    return np.array([v * ((1.0 - s) + s * c) for c in pure])


def soft_floor(k, v):
    if k <= 0:
        return v
    return np.where(v >= k, v, np.where(v <= -k, 0.0, (v + k) ** 2 / (4.0 * k)))


def levelled(d, p):
    black = p.get("depth_black", 0.0)
    white = p.get("depth_white", 1.0)
    gamma = max(p.get("depth_gamma", 1.0), 0.1)
    bk = p.get("depth_black_soft", 0.0) / 100.0 * 0.25
    wk = p.get("depth_white_soft", 0.0) / 100.0 * 0.25
    if black == 0 and white == 1 and gamma == 1 and bk == 0 and wk == 0:
        return d
    b = 1.0 - np.clip(d, 0.0, 1.0)
    g = (b - black) / max(white - black, 1e-6)
    g = soft_floor(bk, g)
    u = soft_floor(wk, 1.0 - g)
    b = np.clip(1.0 - u, 0.0, 1.0) ** (1.0 / gamma)
    return 1.0 - b


def fog(px, depth, p):
    px = px.astype(np.float64)
    # The engine reads the depth plane clamped to 0..1.
    d = levelled(np.clip(depth.astype(np.float64), 0.0, 1.0), p)
    D = p.get("density", 0) / 100.0
    S = p.get("start", 0) / 100.0
    P = 10.0 ** ((p.get("falloff", 50) - 50.0) / 50.0)
    Ds = p.get("desat", 0) / 100.0
    colour = fog_colour(p.get("fog_hue", 220.0), p.get("fog_sat", 10.0), p.get("fog_level", 72.0))
    t = np.clip((d - S) / max(1.0 - S, 0.001), 0.0, 1.0)
    e = 1.0 - np.exp(-3.0 * D * t ** P)
    y = px[:, :3] @ LUMA
    c = px[:, :3] + Ds * t[:, None] * (y[:, None] - px[:, :3])
    out = px.copy()
    out[:, :3] = c + (colour[None, :] - c) * e[:, None]
    return out.astype(np.float32)


def main():
    px, depth = inputs()
    (OUT / "picture.f32").write_bytes(px.astype("<f4").tobytes())
    (OUT / "depth.f32").write_bytes(depth.astype("<f4").tobytes())
    for name, p in CASES.items():
        (OUT / f"fog_{name}.f32").write_bytes(fog(px, depth, p).astype("<f4").tobytes())


if __name__ == "__main__":
    main()
