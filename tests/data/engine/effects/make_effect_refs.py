#!/usr/bin/python3
"""References for the effects tests, computed in NumPy (float32) from the operations' definitions.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-pil) from this folder; it rewrites:
- vignette_in.f32: a 53 x 37 RGBA picture; vignette_<case>.f32: the vignette of it for each case
  of VIGNETTE_CASES (amount, mid, softness as the node's "vignette", "vignette_mid", "softness");
- influence_before.f32, influence_after.f32: two 47 x 31 RGBA pictures; influence_<mode>.f32: the
  influence view of them in modes 0 to 3;
- flower_noise.i8: a 384 x 384 plane of unit Gaussian noise quantised to 1/32 (int8), added by the
  noise-estimate test, times sigma, to the sRGB-encoded samples of the flower photograph's crop
  at FLOWER_CROP, equally in R, G and B.
"""
import numpy as np

f32 = np.float32

VIGNETTE_CASES = {"dark": (-70.0, 40.0, 0.6), "bright": (100.0, 50.0, 0.5), "soft": (-100.0, 0.0, 1.0)}
FLOWER_CROP = (640, 256, 384, 384)  # left, top, width, height: a quiet part of the picture


def write(name, a):
    a.astype(np.float32).tofile(name)


def vignette(img, amount, mid, soft):
    h, w = img.shape[:2]
    amount = f32(amount) / f32(100)
    mid = np.clip(f32(mid) / f32(100), f32(0.05), f32(1))
    soft = np.clip(f32(soft), f32(0.05), f32(1))
    cx, cy = f32(w) * f32(0.5), f32(h) * f32(0.5)
    inv = f32(1) / np.sqrt(cx * cx + cy * cy)
    inner = max((f32(1) - soft) * mid, f32(0))
    outer = (f32(1) + soft) * mid
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    r = np.sqrt((x - cx) ** 2 + (y - cy) ** 2).astype(np.float32) * inv
    t = np.clip((r - inner) / (outer - inner), f32(0), f32(1))
    gain = np.maximum(f32(1) + amount * (t * t * (f32(3) - f32(2) * t)), f32(0))
    out = img.copy()
    out[..., :3] = img[..., :3] * gain[..., None]
    return out


def powf(x, e):
    """The single-precision power, correctly rounded: NumPy's float32 power may be a few ulp off."""
    return np.power(x.astype(np.float64), np.float64(np.float32(e))).astype(np.float32)


def enc(v):
    v = np.maximum(v, f32(0))
    return np.where(v <= f32(0.0031308), f32(12.92) * v,
                    f32(1.055) * powf(v, 0.41666666) - f32(0.055)).astype(np.float32)


def dec(s):
    return np.where(s <= f32(0.04045), s / f32(12.92),
                    powf((s + f32(0.055)) / f32(1.055), 2.4)).astype(np.float32)


def lum(p):
    return (f32(0.2126) * p[..., 0] + f32(0.7152) * p[..., 1] + f32(0.0722) * p[..., 2]).astype(np.float32)


def influence(before, after, mode):
    d = enc(after[..., :3]) - enc(before[..., :3])
    if mode == 3:
        s = np.clip(f32(2) * d + f32(0.5), f32(0), f32(1))
    else:
        ya = enc(lum(after))
        t = ya - enc(lum(before))
        tonal = np.minimum(np.abs(t) / f32(0.15), f32(1))
        if mode == 1:
            tonal = np.zeros_like(tonal)
        e = d - t[..., None]
        colour = np.minimum(np.sqrt((e * e).sum(axis=-1, dtype=np.float32)) / f32(0.15), f32(1))
        if mode == 0:
            colour = np.zeros_like(colour)
        tone = np.where((t >= 0)[..., None], np.array([1.0, 0.55, 0.12], np.float32),
                        np.array([0.2, 0.55, 1.0], np.float32))
        tint = np.array([0.95, 0.25, 0.85], np.float32)
        c = tonal + colour
        m = np.minimum(c, f32(1))
        grey = f32(0.35) * ya
        safe = np.where(c > 0, c, f32(1))
        mixed = (tone * tonal[..., None] + tint * colour[..., None]) / safe[..., None] * m[..., None] \
            + ((f32(1) - m) * grey)[..., None]
        s = np.clip(np.where((c > 0)[..., None], mixed, grey[..., None]), f32(0), f32(1))
    out = np.empty_like(after)
    out[..., :3] = dec(s.astype(np.float32))
    out[..., 3] = after[..., 3]
    return out


def main():
    rng = np.random.default_rng(70)
    img = rng.uniform(0.0, 1.2, (37, 53, 4)).astype(np.float32)
    write("vignette_in.f32", img)
    for name, (a, m, s) in VIGNETTE_CASES.items():
        write(f"vignette_{name}.f32", vignette(img, a, m, s))
    before = rng.uniform(-0.1, 1.3, (31, 47, 4)).astype(np.float32)
    after = before.copy()
    after[:, :20, :3] *= np.float32(1.6)         # brighter on the left
    after[:, 30:, 0] *= np.float32(0.5)          # a colour change on the right
    after[10:20] = before[10:20]                 # a band left alone
    after[..., 3] = rng.uniform(0, 1, (31, 47)).astype(np.float32)
    write("influence_before.f32", before)
    write("influence_after.f32", after)
    for mode in range(4):
        write(f"influence_{mode}.f32", influence(before, after, mode))
    noise = np.clip(np.round(rng.standard_normal((FLOWER_CROP[3], FLOWER_CROP[2])) * 32), -127, 127)
    noise.astype(np.int8).tofile("flower_noise.i8")


if __name__ == "__main__":
    main()
