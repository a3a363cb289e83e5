#!/usr/bin/python3
"""A plain numpy statement of the depth refinement guided by the photo, for the tests.

  depth_refine_reference.py W H EDGES FLATTEN DEPTH.f32 PHOTO.f32 OUT.f32

DEPTH holds W x H float32 values, PHOTO W x H x 3 (display values 0..255); OUT receives the
refined plane. Box means are exact window sums in double precision; the planes between the steps
are kept as float32.
"""
import sys

import numpy as np

F = np.float32


def box_mean(p, r):
    h, w = p.shape
    c = np.cumsum(np.cumsum(np.pad(p.astype(np.float64), ((1, 0), (1, 0))), 0), 1)
    ys = np.arange(h)
    xs = np.arange(w)
    y0 = np.clip(ys - r, 0, h)[:, None]
    y1 = np.clip(ys + r + 1, 0, h)[:, None]
    x0 = np.clip(xs - r, 0, w)[None, :]
    x1 = np.clip(xs + r + 1, 0, w)[None, :]
    s = c[y1, x1] - c[y0, x1] - c[y1, x0] + c[y0, x0]
    return (s / ((y1 - y0) * (x1 - x0))).astype(F)


def guide(photo):
    c = np.clip(photo.astype(F) / F(255), 0, 1)
    lin = np.where(c <= F(0.04045), c / F(12.92), ((c + F(0.055)) / F(1.055)) ** F(2.4)).astype(F)
    m1 = np.array([[0.4122214708, 0.5363325363, 0.0514459929],
                   [0.2119034982, 0.6806995451, 0.1073969566],
                   [0.0883024619, 0.2817188376, 0.6299787005]])
    m2 = np.array([[0.2104542553, 0.7936177850, -0.0040720468],
                   [1.9779984951, -2.4285922050, 0.4505937099],
                   [0.0259040371, 0.7827717662, -0.8086757660]])
    lms = np.cbrt(lin.astype(np.float64) @ m1.T)
    lab = lms @ m2.T
    return [lab[..., 0].astype(F), (2 * lab[..., 1]).astype(F), (2 * lab[..., 2]).astype(F)]


def smooth(x):
    x = np.clip(x, 0, 1)
    return x * x * (3 - 2 * x)


def guided(p, g, mu, mom, r, eps):
    d = np.float64
    mp = box_mean(p, r).astype(d)
    mip = [box_mean((g[i] * p).astype(F), r).astype(d) for i in range(3)]
    mpp = box_mean((p * p).astype(F), r).astype(d)
    mu = [m.astype(d) for m in mu]
    pairs = {(0, 0): 0, (0, 1): 1, (0, 2): 2, (1, 1): 3, (1, 2): 4, (2, 2): 5}
    sig = np.empty(p.shape + (3, 3))
    for (i, j), k in pairs.items():
        v = mom[k].astype(d) - mu[i] * mu[j] + (eps if i == j else 0)
        sig[..., i, j] = v
        sig[..., j, i] = v
    cov = np.stack([mip[i] - mu[i] * mp for i in range(3)], -1)
    det = np.linalg.det(sig)
    ok = np.abs(det) > 1e-20
    a = np.zeros(p.shape + (3,))
    a[ok] = np.linalg.solve(sig[ok], cov[ok][..., None])[..., 0]
    b = mp - (a * np.stack(mu, -1)).sum(-1)
    var = np.maximum(0, mpp - mp * mp)
    explained = (a * cov).sum(-1)
    residual = np.maximum(0, var - explained)
    fraction = np.clip(explained / np.maximum(var, 1e-9), 0, 1)
    u = smooth((residual - 0.001) / 0.005)
    t = smooth((fraction - 0.1) / 0.4)
    s = 1 - u * (1 - t)
    rec = [(a[..., 0] * s).astype(F), (a[..., 1] * s).astype(F), (a[..., 2] * s).astype(F),
           (b * s).astype(F), s.astype(F)]
    mr = [box_mean(x, r).astype(d) for x in rec]
    ms = mr[4]
    out = np.where(ms < 1e-4, p,
                   (mr[0] * g[0] + mr[1] * g[1] + mr[2] * g[2] + mr[3]) / np.where(ms < 1e-4, 1, ms))
    return out.astype(F), ms.astype(F)


def moments(g, r):
    mu = [box_mean(x, r) for x in g]
    idx = [(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]
    return mu, [box_mean((g[i] * g[j]).astype(F), r) for i, j in idx]


def refine(depth, photo, edges, flatten):
    edges = min(max(edges, 0), 1)
    flatten = min(max(flatten, 0), 1)
    p = depth.astype(F).copy()
    if edges <= 0 and flatten <= 0:
        return p
    g = guide(photo)
    short = min(p.shape)
    if flatten > 0:
        r = max(4, int(short * 0.02))
        mu, mom = moments(g, r)
        q, m = guided(p, g, mu, mom, r, 0.004)
        p = (p + (q - p) * m * F(flatten)).astype(F)
    if edges > 0:
        r = max(2, int(short * 0.006))
        mu, mom = moments(g, r)
        q1, m1 = guided(p, g, mu, mom, r, 0.002)
        q2, _ = guided(q1, g, mu, mom, r, 0.002)
        p = (p + (q2 - p) * m1 * F(edges)).astype(F)
    return np.clip(p, 0, 1).astype(F)


if __name__ == "__main__":
    w, h = int(sys.argv[1]), int(sys.argv[2])
    depth = np.fromfile(sys.argv[5], dtype=F).reshape(h, w)
    photo = np.fromfile(sys.argv[6], dtype=F).reshape(h, w, 3)
    refine(depth, photo, float(sys.argv[3]), float(sys.argv[4])).tofile(sys.argv[7])
