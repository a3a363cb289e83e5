#!/usr/bin/python3
"""Writes the reference pictures of tests/data/engine/colour with numpy, computed in double
precision from the colour operations' formulas, independently of the engine's code: 4,096 random
linear colours (a 64 x 64 picture, some channels negative, some above one, a few greys) and the
colour grade (exposure, saturation, vibrance), the gamut map, the chromatic adaptation for four
illuminants and three temperatures, and the view transform's four modes of it. The engine's test
reads the picture, runs each operation with the parameters of CASES and compares.

Files (raw little-endian float32, rows from the top, R, G, B, A per pixel): picture.f32 and one
<name>.f32 per case. Run with Debian's interpreter (python3-numpy):
    /usr/bin/python3 tests/data/engine/colour/make_colour_refs.py
The output is deterministic; running it again rewrites the same bytes.
"""
import pathlib

import numpy as np

OUT = pathlib.Path(__file__).resolve().parent
N = 64

M1 = np.array([[0.41222146, 0.53633255, 0.05144599],
               [0.2119035, 0.6806995, 0.10739696],
               [0.08830246, 0.28171885, 0.6299787]])
M2 = np.array([[0.21045426, 0.7936178, -0.004072047],
               [1.9779985, -2.4285922, 0.4505937],
               [0.025904037, 0.78277177, -0.80867577]])
M2_INV = np.array([[1.0, 0.39633778, 0.21580376],
                   [1.0, -0.105561346, -0.06385417],
                   [1.0, -0.08948418, -1.2914855]])
M1_INV = np.array([[4.0767417, -3.3077116, 0.23096994],
                   [-1.268438, 2.6097574, -0.34131938],
                   [-0.0041960864, -0.7034186, 1.7076147]])
LUMA = np.array([0.2126, 0.7152, 0.0722])


def picture():
    rng = np.random.default_rng(20261219)
    rgb = rng.uniform(-0.1, 1.3, size=(N * N, 3))
    rgb[::9] = rgb[::9, :1]  # greys
    rgb[5::17] = np.abs(rgb[5::17]) * 3.0  # bright colours
    out = np.ones((N * N, 4))
    out[:, :3] = rgb
    out[:, 3] = rng.uniform(0, 1, size=N * N)
    return out.astype(np.float32).astype(np.float64)


def range_fix(rgb):
    m = rgb.min(axis=1)
    y = rgb @ LUMA
    t = np.where(y - m != 0, y / np.where(y - m != 0, y - m, 1), 0)
    fixed = y[:, None] + t[:, None] * (rgb - y[:, None])
    out = np.where((m < 0)[:, None], fixed, rgb)
    return np.where(((m < 0) & (y <= 0))[:, None], 0.0, out)


def color_grade(px, saturation=0.0, vibrance=0.0, exposure=0.0):
    lms = np.cbrt(px[:, :3] @ M1.T)
    lab = lms @ M2.T
    c = np.hypot(lab[:, 1], lab[:, 2])
    h = np.arctan2(lab[:, 2], lab[:, 1])
    s = max(1 + saturation / 100, 0)
    v = vibrance / 100
    c2 = c * s
    if v != 0:
        c2 = np.maximum(c2 * (1 + v * (1 - np.minimum(c / 0.3, 1))), 0)
    a2, b2 = c2 * np.cos(h), c2 * np.sin(h)
    lms2 = np.stack([lab[:, 0], a2, b2], 1) @ M2_INV.T
    rgb = (lms2 ** 3) @ M1_INV.T
    rgb = range_fix(rgb) * 2.0 ** exposure
    return np.concatenate([rgb, px[:, 3:]], 1)


def gamut_map(px, amount):
    a = np.clip(amount, 0, 100) / 100
    t = range_fix(px[:, :3])
    return np.concatenate([px[:, :3] + (t - px[:, :3]) * a, px[:, 3:]], 1)


SRGB_TO_XYZ = np.array([[0.4124564, 0.3575761, 0.1804375],
                        [0.2126729, 0.7151522, 0.0721750],
                        [0.0193339, 0.1191920, 0.9503041]])
XYZ_TO_SRGB = np.array([[3.2404542, -1.5371385, -0.4985314],
                        [-0.9692660, 1.8760108, 0.0415560],
                        [0.0556434, -0.2040259, 1.0572252]])
CAT16 = np.array([[0.401288, 0.650173, -0.051461],
                  [-0.250268, 1.204414, 0.045854],
                  [-0.002079, 0.048952, 0.953127]])
CAT16_INV = np.array([[1.8620678, -1.0112547, 0.14918678],
                      [0.38752654, 0.62144744, -0.00897398],
                      [-0.0158415, -0.03412294, 1.0499644]])
WHITES = {"a": (0.44757, 0.40745), "f2": (0.37208, 0.37529), "d65": (0.3127, 0.329),
          "d50": (0.34567, 0.3585)}
D65_LMS = np.array([0.97553563, 1.016483, 1.0849863])


def temperature_xy(t):
    t = min(max(t, 1667.0), 25000.0)
    if t < 4000:
        x = -0.2661239e9 / t**3 - 0.2343589e6 / t**2 + 0.8776956e3 / t + 0.17991
        if t < 2222:
            y = -1.1063814 * x**3 - 1.3481102 * x**2 + 2.1855583 * x - 0.20219684
        else:
            y = -0.9549476 * x**3 - 1.3741859 * x**2 + 2.09137 * x - 0.16748866
    else:
        if t < 7000:
            x = -4.607e9 / t**3 + 2.9678e6 / t**2 + 0.09911e3 / t + 0.244063
        else:
            x = -2.0064e9 / t**3 + 1.9018e6 / t**2 + 0.24748e3 / t + 0.23704
        y = -3 * x * x + 2.87 * x - 0.275
    return x, y


def chromatic_adapt(px, illuminant, temperature=6500.0, strength=100.0):
    x, y = WHITES[illuminant] if illuminant in WHITES else temperature_xy(temperature)
    ys = max(y, 1e-6)
    white = np.array([x / ys, 1.0, (1 - x - min(ys, 1)) / ys])
    lms = np.maximum(CAT16 @ white, 1e-6)
    d = np.clip(strength, 0, 100) / 100
    gains = d * D65_LMS / lms + (1 - d)
    m = XYZ_TO_SRGB @ CAT16_INV @ np.diag(gains) @ CAT16 @ SRGB_TO_XYZ
    return np.concatenate([px[:, :3] @ m.T, px[:, 3:]], 1)


def hable(x):
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.06666666


def srgb_decode(s):
    return np.where(s <= 0.04045, s / 12.92, ((s + 0.055) / 1.055) ** 2.4)


AGX_IN = np.array([[0.84247905, 0.0784336, 0.079223745],
                   [0.042328242, 0.87846863, 0.07916613],
                   [0.042375654, 0.0784336, 0.879143]])
AGX_OUT = np.array([[1.196879, -0.09802088, -0.09902974],
                    [-0.052896854, 1.1519032, -0.098961174],
                    [-0.052971635, -0.09804345, 1.1510737]])


def view_transform(px, mode, exposure_ev=0.0, contrast=100.0, white_ev=6.0):
    e = 2.0 ** np.clip(exposure_ev, -4, 4)
    p = np.clip(contrast, 25, 300) / 100 * 1.7
    k = 0.18 ** p
    white = 2.0 ** np.clip(white_ev, 1, 10) * 0.18
    norm = max(hable(white), 1e-6)
    c = px[:, :3] * e
    if mode == "aces":
        x = np.maximum(c, 0)
        out = np.minimum(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 1)
    elif mode == "filmic":
        out = np.clip(hable(np.maximum(c, 0)) / norm, 0, 1)
    elif mode == "agx":
        a = np.maximum(c, 1e-10) @ AGX_IN.T
        v = (np.clip(np.log2(a), -12.47393, 4.026069) + 12.47393) / 16.5
        q = (15.5 * v**6 - 40.14 * v**5 + 31.96 * v**4 - 6.868 * v**3 + 0.4298 * v**2
             + 0.1191 * v - 0.00232)
        q = np.clip(q, 0, 1)
        out = np.minimum(np.maximum(q @ AGX_OUT.T, 0) ** 2.2, 1)
    else:
        x = np.maximum(c, 0)
        s = x**p / (x**p + k)
        out = srgb_decode(s)
    return np.concatenate([out, px[:, 3:]], 1)


CASES = {
    "grade_exposure": lambda p: color_grade(p, exposure=0.7),
    "grade_saturation": lambda p: color_grade(p, saturation=35),
    "grade_vibrance": lambda p: color_grade(p, vibrance=60),
    "gamut_map_100": lambda p: gamut_map(p, 100),
    "gamut_map_40": lambda p: gamut_map(p, 40),
    "adapt_a": lambda p: chromatic_adapt(p, "a"),
    "adapt_f2": lambda p: chromatic_adapt(p, "f2", strength=70),
    "adapt_d50": lambda p: chromatic_adapt(p, "d50"),
    "adapt_d65": lambda p: chromatic_adapt(p, "d65"),
    "adapt_2000k": lambda p: chromatic_adapt(p, "custom", temperature=2000),
    "adapt_5000k": lambda p: chromatic_adapt(p, "custom", temperature=5000),
    "adapt_9000k": lambda p: chromatic_adapt(p, "custom", temperature=9000),
    "view_sigmoid": lambda p: view_transform(p, "sigmoid", exposure_ev=0.5, contrast=140),
    "view_filmic": lambda p: view_transform(p, "filmic", white_ev=5),
    "view_aces": lambda p: view_transform(p, "aces", exposure_ev=-0.5),
    "view_agx": lambda p: view_transform(p, "agx", exposure_ev=0.3),
}


def main():
    px = picture()
    px.astype("<f4").tofile(OUT / "picture.f32")
    for name, fn in CASES.items():
        fn(px).astype("<f4").tofile(OUT / f"{name}.f32")


if __name__ == "__main__":
    main()
