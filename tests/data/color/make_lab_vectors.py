#!/usr/bin/env python3
"""Writes lab_d50.json: Lab (D50) colours with their linear sRGB (Bradford-adapted to D65) and
8-bit sRGB hex, derived from first principles: the Bradford cone matrix with the D50 and D65
white points, and the sRGB primaries' matrix inverted. Both the pages and the program's chart
palette are checked against this file."""
import json
import os

def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]

def mat_vec(m, v):
    return [sum(m[i][k] * v[k] for k in range(3)) for i in range(3)]

def inverse(m):
    a, b, c = m[0]; d, e, f = m[1]; g, h, i = m[2]
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
            [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
            [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]

BRADFORD = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]
D50 = [0.9642, 1.0, 0.8251]
D65 = [0.95047, 1.0, 1.08883]
cone50 = mat_vec(BRADFORD, D50)
cone65 = mat_vec(BRADFORD, D65)
scale = [[cone65[i] / cone50[i] if i == j else 0.0 for j in range(3)] for i in range(3)]
ADAPT = mat_mul(inverse(BRADFORD), mat_mul(scale, BRADFORD))
SRGB_TO_XYZ = [[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750], [0.0193339, 0.1191920, 0.9503041]]
XYZ_TO_SRGB = inverse(SRGB_TO_XYZ)

def lab_to_linear(lab):
    L, a, b = lab
    fy = (L + 16) / 116
    fx = fy + a / 500
    fz = fy - b / 200
    d = 6 / 29
    f_inv = lambda t: t ** 3 if t > d else 3 * d * d * (t - 4 / 29)
    xyz = [f_inv(fx) * D50[0], f_inv(fy), f_inv(fz) * D50[2]]
    return mat_vec(XYZ_TO_SRGB, mat_vec(ADAPT, xyz))

def encode(v):
    v = min(1.0, max(0.0, v))
    return 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055

# Synthetic colours (the white point, black, greys on both sides of the linear toe, a colour far
# out of the sRGB gamut) and patches of the program's built-in classic chart, under their names
# and with the Lab values its palette answers, so the palette's display colours can be checked
# against the same file.
CASES = [
    ("white D50", [100, 0, 0]), ("black", [0, 0, 0]), ("mid grey", [50, 0, 0]), ("dark grey, linear toe", [5, 0, 0]),
    ("out of gamut cyan", [60, -80, -40]),
    ("dark skin", [37.54, 14.37, 14.92]), ("blue sky", [49.32, -3.82, -22.54]), ("foliage", [43.46, -12.74, 22.72]),
    ("blue", [28.37, 15.42, -49.8]), ("green", [54.38, -39.72, 32.27]), ("red", [42.43, 51.05, 28.62]),
    ("yellow", [81.8, 2.67, 80.41]), ("magenta", [50.63, 51.28, -14.12]), ("cyan", [49.57, -29.71, -28.32]),
    ("white 9.5 (.05 D)", [95.19, -1.03, 2.93]), ("neutral 5 (.70 D)", [50.76, -0.13, 0.14]), ("black 2 (1.5 D)", [20.64, 0.07, -0.46]),
]

out = []
for name, lab in CASES:
    lin = lab_to_linear(lab)
    hexv = "#" + "".join("%02x" % round(encode(v) * 255) for v in lin)
    out.append({"name": name, "lab": lab, "linear": [round(v, 7) for v in lin], "srgb": [round(encode(v), 7) for v in lin], "hex": hexv})
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lab_d50.json")
with open(path, "w") as f:
    f.write('{"cases": [\n' + ",\n".join("  " + json.dumps(c) for c in out) + "\n]}\n")
