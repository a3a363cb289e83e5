#!/usr/bin/python3
"""Writes the reference planes of tests/data/engine/field with SciPy and NumPy, independently of
the engine's code: grey-level dilation and erosion with a disc or square footprint (nearest-edge
mode, which for extremes is the window clipped to the plane), the exact Euclidean distance
transform and the distance field made from it, the guided filter over box means (clipped means
for masks, replicated edges for images), and colour-space transforms of random colours built from
the primaries' chromaticities with Bradford adaptation and the published transfer curves.

Files are raw little-endian: float32 planes row-major, uint8 for the inside plane. The engine's
tests read the inputs, run the kernels and operations with the parameters below and compare.
Run with Debian's interpreter (python3-scipy, python3-numpy):
    /usr/bin/python3 tests/data/engine/field/make_field_refs.py
The output is deterministic; running it again rewrites the same bytes.
"""
import pathlib

import numpy as np
from scipy import ndimage

OUT = pathlib.Path(__file__).resolve().parent
rng = np.random.default_rng(20261219)


def write(name, array, dtype=np.float32):
    (OUT / name).write_bytes(np.ascontiguousarray(array, dtype=dtype).astype(dtype).tobytes())


def disc(r):
    fp = np.zeros((2 * r + 1, 2 * r + 1), dtype=bool)
    for dy in range(-r, r + 1):
        hw = int(np.floor(np.sqrt(max(r * r - dy * dy, 0)) + 1e-9))
        fp[dy + r, r - hw : r + hw + 1] = True
    return fp


# ---- morphology: a 53 x 41 plane with smooth blobs, specks and out-of-range values ----
MW, MH = 53, 41
yy, xx = np.mgrid[0:MH, 0:MW]
plane = 0.5 + 0.4 * np.sin(xx / 5.0) * np.cos(yy / 7.0) + rng.uniform(-0.1, 0.1, (MH, MW))
plane[rng.uniform(size=(MH, MW)) < 0.03] = 1.7
plane = plane.astype(np.float32)
write("morph_plane.f32", plane)
MORPH = [("dilate", "round", 3), ("erode", "round", 5), ("dilate", "round", 11),
         ("dilate", "square", 4), ("erode", "square", 6)]
for mode, shape, r in MORPH:
    fp = disc(r) if shape == "round" else np.ones((2 * r + 1, 2 * r + 1), dtype=bool)
    op = ndimage.grey_dilation if mode == "dilate" else ndimage.grey_erosion
    write(f"morph_{mode}_{shape}_{r}.f32", op(plane, footprint=fp, mode="nearest"))

# ---- distance transform and distance field: a 61 x 47 inside plane of discs and noise ----
DW, DH = 61, 47
yy, xx = np.mgrid[0:DH, 0:DW]
inside = ((xx - 20) ** 2 + (yy - 15) ** 2 < 81) | ((xx - 45) ** 2 + (yy - 33) ** 2 < 30)
inside |= rng.uniform(size=(DH, DW)) < 0.01
write("inside.u8", inside, np.uint8)
to_inside = ndimage.distance_transform_edt(~inside)   # 0 on inside pixels
to_outside = ndimage.distance_transform_edt(inside)   # 0 on outside pixels
write("distance_to_inside.f32", to_inside)
write("distance_to_outside.f32", to_outside)
SCALE = 6.0
field = np.where(inside, 0.5 + 0.5 * np.clip((to_outside - 0.5) / SCALE, -1, 1),
                 0.5 + 0.5 * np.clip((0.5 - to_inside) / SCALE, -1, 1))
write("distance_field_6.f32", np.clip(field, 0, 1))

# ---- guided filters: a 48 x 36 picture and a mask target ----
GW, GH = 48, 36
yy, xx = np.mgrid[0:GH, 0:GW]
pic = np.zeros((GH, GW, 4))
pic[..., 0] = np.where(xx < 24, 0.1, 0.9) + rng.uniform(-0.05, 0.05, (GH, GW))
pic[..., 1] = np.where(yy < 18, 0.7, 0.2) + rng.uniform(-0.05, 0.05, (GH, GW))
pic[..., 2] = rng.uniform(0.0, 1.2, (GH, GW))
pic[..., 3] = 1.0
pic = pic.astype(np.float32)
target = np.clip(np.where(xx + yy < 40, 1.0, 0.0) + rng.uniform(-0.3, 0.3, (GH, GW)), -0.2, 1.2)
target = target.astype(np.float32)
write("guided_picture.f32", pic)
write("guided_target.f32", target)


def encode(v):
    v = np.clip(np.where(np.isfinite(v), v, 0.0), -1e6, 1e6).astype(np.float64)
    return np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.abs(v) ** (1 / 2.4) - 0.055)


def decode(c):
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def box_mean(p, r, clipped):
    if clipped:
        ones = np.ones_like(p)
        k = np.ones((2 * r + 1, 2 * r + 1))
        s = ndimage.convolve(p, k, mode="constant", cval=0.0)
        n = ndimage.convolve(ones, k, mode="constant", cval=0.0)
        return s / n
    return ndimage.uniform_filter(p, size=2 * r + 1, mode="nearest")


def guided(targets, guide, r, eps, clipped):
    mean_i = [box_mean(g, r, clipped) for g in guide]
    sigma = np.empty(guide[0].shape + (3, 3))
    for a in range(3):
        for b in range(3):
            sigma[..., a, b] = box_mean(guide[a] * guide[b], r, clipped) - mean_i[a] * mean_i[b]
    sigma += eps * np.eye(3)
    out = []
    for p in targets:
        mean_p = box_mean(p, r, clipped)
        cov = np.stack([box_mean(g * p, r, clipped) - m * mean_p for g, m in zip(guide, mean_i)], -1)
        a = np.linalg.solve(sigma, cov[..., None])[..., 0]
        b = mean_p - sum(a[..., k] * mean_i[k] for k in range(3))
        q = sum(box_mean(a[..., k], r, clipped) * guide[k] for k in range(3)) + box_mean(b, r, clipped)
        out.append(q)
    return out


def guided_real(targets, guide, radius, eps, clipped):
    r0 = int(np.floor(radius))
    f = radius - r0
    lo = guided(targets, guide, r0, eps, clipped) if r0 > 0 else [t.astype(np.float64) for t in targets]
    if f <= 1e-4:
        return lo
    hi = guided(targets, guide, r0 + 1, eps, clipped)
    return [l + (h - l) * f for l, h in zip(lo, hi)]


guide = [encode(pic[..., c]) for c in range(3)]
EPS = 0.01
for radius in (3.0, 4.5):
    (q,) = guided_real([np.clip(target, 0, 1).astype(np.float64)], guide, radius, EPS, True)
    write(f"guided_mask_{radius:g}.f32", np.clip(q, 0, 1))
    rgb = guided_real(guide, guide, radius, EPS, False)
    img = pic.astype(np.float64).copy()
    for c in range(3):
        img[..., c] = decode(rgb[c])
    write(f"guided_image_{radius:g}.f32", img)

# ---- colour-space transforms of 4096 random colours ----
SPACES = {
    "linear_rec709": ((0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290), "linear"),
    "srgb": ((0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290), "srgb"),
    "linear_rec2020": ((0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290), "linear"),
    "acescg": ((0.713, 0.293, 0.165, 0.830, 0.128, 0.044, 0.32168, 0.33767), "linear"),
    "acescct": ((0.713, 0.293, 0.165, 0.830, 0.128, 0.044, 0.32168, 0.33767), "acescct"),
    "aces2065_1": ((0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.077, 0.32168, 0.33767), "linear"),
    "linear_p3": ((0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290), "linear"),
    "display_p3": ((0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290), "srgb"),
}
BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])


def xyz(x, y):
    return np.array([x / y, 1.0, (1.0 - x - y) / y])


def rgb_to_xyz(c):
    prim = np.stack([xyz(c[0], c[1]), xyz(c[2], c[3]), xyz(c[4], c[5])], 1)
    s = np.linalg.solve(prim, xyz(c[6], c[7]))
    return prim * s


def to_linear(v, curve):
    if curve == "srgb":
        return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
    if curve == "acescct":
        return np.where(v <= 0.155251141552511, (v - 0.0729055341958355) / 10.5402377416545,
                        np.minimum(2.0 ** (v * 17.52 - 9.72), 65504.0))
    return v


def from_linear(u, curve):
    with np.errstate(invalid="ignore", divide="ignore"):
        if curve == "srgb":
            return np.where(u <= 0.0031308, 12.92 * u, 1.055 * np.abs(u) ** 0.4166666666666667 - 0.055)
        if curve == "acescct":
            return np.where(u <= 0.0078125, u * 10.5402377416545 + 0.0729055341958355,
                            (np.log2(np.abs(u)) + 9.72) / 17.52)
    return u


colors = rng.uniform(-0.05, 1.1, (4096, 3)).astype(np.float32)
write("colors.f32", colors)
PAIRS = [("linear_rec709", "acescg"), ("acescg", "linear_rec709"), ("linear_rec709", "srgb"),
         ("srgb", "display_p3"), ("linear_rec2020", "aces2065_1"), ("acescg", "acescct"),
         ("acescct", "linear_rec709"), ("linear_p3", "linear_rec2020"), ("acescct", "srgb")]
for a, b in PAIRS:
    (ca, ta), (cb, tb) = SPACES[a], SPACES[b]
    adapt = np.eye(3)
    if abs(ca[6] - cb[6]) >= 1e-9 or abs(ca[7] - cb[7]) >= 1e-9:
        cone_a, cone_b = BRADFORD @ xyz(ca[6], ca[7]), BRADFORD @ xyz(cb[6], cb[7])
        adapt = np.linalg.inv(BRADFORD) @ np.diag(cone_b / cone_a) @ BRADFORD
    m = np.linalg.inv(rgb_to_xyz(cb)) @ adapt @ rgb_to_xyz(ca)
    lin = to_linear(colors.astype(np.float64), ta)
    write(f"color_{a}_to_{b}.f32", from_linear(lin @ m.T, tb))
