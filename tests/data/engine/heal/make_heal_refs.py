#!/usr/bin/python3
"""Writes the reference fills of tests/data/engine/heal, independently of the engine's code: the
guided Poisson fill of a hole in a crop of the flower photograph, solved exactly with SciPy's sparse
direct solver. For every hole cell c and each of its four neighbours n (all cells are picture
pixels): x(c) - x(n) = src(c) - src(n), with x(n) = dst(n) for a neighbour outside the hole.

The photograph is read with OpenCV (python3-opencv); the crops are its 8-bit values / 255. For each
case, files are raw little-endian float32, row-major, three channels (R, G, B) per cell over the
padded grid of (w + 2) x (h + 2) cells: <name>_dst.f32 (the picture), <name>_src.f32 (the picture
at the source offset), <name>_fill.f32 (the solution: dst outside the hole), and <name>_hole.u8
(1 for a hole cell). Run with Debian's interpreter (python3-opencv, python3-scipy, python3-numpy):
    /usr/bin/python3 tests/data/engine/heal/make_heal_refs.py
The output is deterministic; running it again rewrites the same bytes.
"""
import pathlib

import cv2
import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.linalg import spsolve

OUT = pathlib.Path(__file__).resolve().parent
PHOTO = OUT.parents[1] / "photos" / "flower_small.q85_444_non_interleaved.jpg"

picture = cv2.imread(str(PHOTO), cv2.IMREAD_COLOR)[:, :, ::-1].astype(np.float64) / 255.0

# name, inner width and height, top-left of the padded crop, source offset (dx, dy), hole ellipse
CASES = [
    ("small", 40, 30, (150, 120), (-25, 14)),
    ("large", 90, 70, (200, 180), (60, -45)),
]


def write(name, array, dtype=np.float32):
    (OUT / name).write_bytes(np.ascontiguousarray(array, dtype=dtype).tobytes())


for name, w, h, (x0, y0), (dx, dy) in CASES:
    pw, ph = w + 2, h + 2
    dst = picture[y0 : y0 + ph, x0 : x0 + pw].astype(np.float32).astype(np.float64)
    src = picture[y0 + dy : y0 + dy + ph, x0 + dx : x0 + dx + pw].astype(np.float32)
    src = src.astype(np.float64)
    yy, xx = np.mgrid[0:ph, 0:pw]
    # An ellipse touching the inner grid's edges, so some hole cells border the padded ring.
    hole = ((xx - pw / 2) / (w / 2)) ** 2 + ((yy - ph / 2) / (h / 2)) ** 2 < 1.0
    hole[0, :] = hole[-1, :] = hole[:, 0] = hole[:, -1] = False
    cells = np.argwhere(hole)
    index = -np.ones((ph, pw), dtype=np.int64)
    index[hole] = np.arange(len(cells))
    rows, cols, vals = [], [], []
    rhs = np.zeros((len(cells), 3))
    for k, (y, x) in enumerate(cells):
        for ny, nx in ((y, x + 1), (y, x - 1), (y + 1, x), (y - 1, x)):
            rows.append(k), cols.append(k), vals.append(1.0)
            rhs[k] += src[y, x] - src[ny, nx]
            if hole[ny, nx]:
                rows.append(k), cols.append(index[ny, nx]), vals.append(-1.0)
            else:
                rhs[k] += dst[ny, nx]
    a = coo_matrix((vals, (rows, cols)), shape=(len(cells), len(cells))).tocsr()
    fill = dst.copy()
    fill[hole] = np.stack([spsolve(a, rhs[:, c]) for c in range(3)], axis=1)
    write(f"{name}_dst.f32", dst)
    write(f"{name}_src.f32", src)
    write(f"{name}_fill.f32", fill)
    write(f"{name}_hole.u8", hole, np.uint8)
