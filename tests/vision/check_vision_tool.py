#!/usr/bin/python3
"""tervix-dev vision run on the mock store against a numpy statement of the runners' steps.

  check_vision_tool.py TERVIX_DEV PICTURE WORKDIR

Makes the mock store and a 600 x 400 PNG of PICTURE (vips), runs `vision run depth`, `matte` and
`denoise`, and compares each PFM with the same steps written out in numpy: bilinear resampling
at pixel centres, the ImageNet normalisation, the mock's function (depth: the channel mean;
matte: the normalised red plane as logits; denoise: identity), the depth normalisation, the
resampling back. Exit status 1 on a difference above 1e-4.
"""
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
MEAN = np.array([0.485, 0.456, 0.406], dtype=np.float32)
STD = np.array([0.229, 0.224, 0.225], dtype=np.float32)


def taps(n, m):
    c = np.clip((np.arange(m, dtype=np.float32) + 0.5) * np.float32(n) / np.float32(m) - 0.5,
                0, n - 1)
    i0 = np.floor(c).astype(np.int64)
    return i0, np.minimum(i0 + 1, n - 1), (c - i0).astype(np.float32)


def resize(img, w, h):
    """img: (H, W, C) float32 to (h, w, C), bilinear at pixel centres, borders repeated."""
    x0, x1, fx = taps(img.shape[1], w)
    y0, y1, fy = taps(img.shape[0], h)
    top = img[y0][:, x0] + (img[y0][:, x1] - img[y0][:, x0]) * fx[None, :, None]
    bottom = img[y1][:, x0] + (img[y1][:, x1] - img[y1][:, x0]) * fx[None, :, None]
    return top + (bottom - top) * fy[:, None, None]


def read_pfm(path):
    with open(path, "rb") as f:
        kind = f.readline().strip()
        w, h = map(int, f.readline().split())
        f.readline()
        channels = 3 if kind == b"PF" else 1
        data = np.frombuffer(f.read(), dtype="<f4").reshape(h, w, channels)
    return data[::-1]


def linear_to_srgb(v):
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)


def main():
    tool, picture, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    store = os.path.join(work, "store")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_mock_models.py"), "store", store],
                   check=True, stdout=subprocess.DEVNULL)
    png = os.path.join(work, "flower.png")
    subprocess.run(["vips", "thumbnail", picture, png, "600", "--height", "400", "--size",
                    "force"], check=True)
    raw = os.path.join(work, "flower.raw")
    subprocess.run(["vips", "rawsave", png, raw], check=True)
    photo = np.fromfile(raw, dtype=np.uint8).reshape(400, 600, 3).astype(np.float32)
    worst = {}

    def run(family, out):
        subprocess.run([tool, "vision", "run", family, "--store", store, png, out], check=True)
        return read_pfm(out)

    # Denoise: the identity model gives the decoded (linear) picture back: encoded again it is
    # the PNG's bytes to within a fifth of a code value (the decoder's own linearisation).
    linear = run("denoise", os.path.join(work, "denoise.pfm"))
    display = (linear_to_srgb(np.clip(linear, 0, 1)) * 255).astype(np.float32)
    denoised = np.abs(display - photo).max()
    # The other runners take those display values.
    photo = display

    # Depth: 600 x 400 at 518 runs at 518 x 350.
    small = (resize(photo, 518, 350) / 255 - MEAN) / STD
    d = small.mean(axis=2)
    d = 1 - (d - d.min()) / max(d.max() - d.min(), 1e-6)
    want = resize(d[:, :, None].astype(np.float32), 600, 400)
    worst["depth"] = np.abs(run("depth", os.path.join(work, "depth.pfm")) - want).max()

    # Matte: stretched to 1024 x 1024, the normalised red plane as logits.
    small = (resize(photo, 1024, 1024) / 255 - MEAN) / STD
    alpha = 1 / (1 + np.exp(-small[:, :, :1]))
    want = resize(alpha.astype(np.float32), 600, 400)
    worst["matte"] = np.abs(run("matte", os.path.join(work, "matte.pfm")) - want).max()

    for name, value in worst.items():
        print(f"{name}: largest difference {value:.3g}")
    print(f"denoise: largest difference {denoised:.3g} code values")
    return 1 if any(v > 1e-4 for v in worst.values()) or denoised > 0.2 else 0


if __name__ == "__main__":
    sys.exit(main())
