#!/usr/bin/env python3
"""Writes color_vectors.json: OKLab and OkLCh of sRGB colours (float64, from the published OKLab
matrices), the colour wheel's hue mapping at sample wheel hues (piecewise linear through its
table, read modulo 360) and Color Tune's fixed band centres."""
import json
import math
import os

M1 = [[0.4122214708, 0.5363325363, 0.0514459929],
      [0.2119034982, 0.6806995451, 0.1073969566],
      [0.0883024619, 0.2817188376, 0.6299787005]]
M2 = [[0.2104542553, 0.7936177850, -0.0040720468],
      [1.9779984951, -2.4285922050, 0.4505937099],
      [0.0259040371, 0.7827717662, -0.8086757660]]
WHEEL = [(0, 21.88), (15, 39.16), (30, 65.25), (45, 91.36), (60, 108.96), (90, 131.12), (120, 143.57),
         (150, 159.41), (180, 195.32), (195, 221.95), (210, 249.55), (225, 268.46), (240, 279.54),
         (255, 292.01), (270, 305.01), (285, 317.07), (300, 327.46), (330, 350.94), (360, 381.88)]
FIXED = [("r", 29.23), ("y", 109.77), ("g", 142.5), ("c", 194.77), ("b", 264.05), ("m", 328.36)]


def linear(v8):
    v = v8 / 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def oklab(rgb):
    lms = [math.copysign(abs(sum(M1[i][k] * rgb[k] for k in range(3))) ** (1 / 3), sum(M1[i][k] * rgb[k] for k in range(3))) for i in range(3)]
    return [sum(M2[i][k] * lms[k] for k in range(3)) for i in range(3)]


def wheel(w):
    w = w % 360
    for (x0, y0), (x1, y1) in zip(WHEEL, WHEEL[1:]):
        if x0 <= w <= x1:
            return (y0 + (w - x0) / (x1 - x0) * (y1 - y0)) % 360
    return WHEEL[-1][1] % 360


colours = [(200, 40, 40), (40, 170, 60), (50, 70, 200), (128, 128, 128), (255, 255, 255), (0, 0, 0),
           (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255),
           (230, 180, 150), (20, 60, 110), (90, 120, 30), (1, 2, 3)]
cases = []
for c in colours:
    lin = [linear(v) for v in c]
    L, a, b = oklab(lin)
    h = math.degrees(math.atan2(b, a)) % 360
    cases.append({"srgb8": list(c), "linear": lin, "oklab": [L, a, b], "oklch": [L, math.hypot(a, b), h]})
out = {
    "comment": "OKLab of sRGB colours (linear values decoded from 8-bit sRGB; float64), the colour wheel's hue mapping at sample wheel hues, and Color Tune's fixed band centres. Written by make_color_vectors.py.",
    "oklab": cases,
    "wheel": [[w, wheel(w)] for w in [0, 7.5, 15, 44, 60, 75, 90, 135, 180, 200, 240, 262.5, 300, 315, 345, 359]],
    "fixed_bands": [{"id": i, "center": c} for i, c in FIXED],
}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "color_vectors.json"), "w") as f:
    # One case a line.
    f.write("{\n")
    f.write(f' "comment": {json.dumps(out["comment"])},\n')
    for key in ("oklab", "wheel", "fixed_bands"):
        rows = ",\n".join(f"  {json.dumps(r)}" for r in out[key])
        f.write(f' "{key}": [\n{rows}\n ]{"," if key != "fixed_bands" else ""}\n')
    f.write("}\n")
