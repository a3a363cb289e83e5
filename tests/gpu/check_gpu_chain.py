#!/usr/bin/env python3
"""tervix-dev gpu chain against tervix-dev render on a real photograph.

Usage: check_gpu_chain.py TERVIX_DEV PHOTO ICD

The graph's four trailing colour nodes (below a colour grade, which stays on the CPU) run on the
Vulkan device named by ICD (lavapipe); the
picture must lie within 1e-5 + 2e-4 |cpu| of the CPU render in every colour value, with alpha equal;
a second run of the same graph finds the picture resident (one upload in all).
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

GRAPH = {
    "graph_id": "g",
    "nodes": [
        {"id": "src", "type": "tervix.image_source", "enabled": True, "params": {}},
        {"id": "grade", "type": "tervix.color_grade", "enabled": True,
         "params": {"hue_shift": -15, "saturation": 20, "uniformity": 30}},
        {"id": "wb", "type": "tervix.white_balance", "enabled": True,
         "params": {"temperature": 5600, "tint": 12}},
        {"id": "exp", "type": "tervix.exposure", "enabled": True,
         "params": {"exposure": 0.3, "contrast": 25, "highlights": -20}},
        {"id": "lev", "type": "tervix.levels", "enabled": True,
         "params": {"black": 0.03, "gamma": 1.2}},
        {"id": "tone", "type": "tervix.tone_profile", "enabled": True,
         "params": {"highlight_rolloff": 30}},
        {"id": "out", "type": "tervix.output", "enabled": True, "params": {}},
    ],
    "connections": [
        {"from": [a, "out"], "to": [b, "in"]}
        for a, b in [("src", "grade"), ("grade", "wb"), ("wb", "exp"), ("exp", "lev"),
                     ("lev", "tone"), ("tone", "out")]
    ],
}


def read_pfm(path):
    with open(path, "rb") as f:
        kind = f.readline().strip()
        width, height = map(int, f.readline().split())
        scale = float(f.readline())
        data = np.frombuffer(f.read(), dtype="<f4" if scale < 0 else ">f4")
    channels = 3 if kind == b"PF" else 1
    return data.reshape(height, width, channels)


def main():
    dev, photo, icd = sys.argv[1:4]
    env = dict(os.environ, VK_ICD_FILENAMES=icd)
    with tempfile.TemporaryDirectory() as d:
        graph = os.path.join(d, "graph.json")
        with open(graph, "w") as f:
            json.dump(GRAPH, f)
        gpu_out, cpu_out = os.path.join(d, "gpu.pfm"), os.path.join(d, "cpu.pfm")
        run = subprocess.run([dev, "gpu", "chain", graph, photo, gpu_out, "--repeat", "2"],
                             env=env, capture_output=True, text=True, check=True)
        answer = json.loads(run.stdout)
        assert answer["tail"] == ["wb", "exp", "lev", "tone", "out"], answer
        assert answer["backend"].startswith("gpu:4 ("), answer
        assert answer["uploads"] == 1, answer
        assert len(answer["render_ms"]) == 2, answer
        subprocess.run([dev, "render", graph, photo, cpu_out], env=dict(env, TERVIX_GPU="0"),
                       capture_output=True, check=True)
        gpu, cpu = read_pfm(gpu_out), read_pfm(cpu_out)
        assert gpu.shape == cpu.shape, (gpu.shape, cpu.shape)
        excess = np.abs(gpu - cpu) - (1e-5 + 2e-4 * np.abs(cpu))
        worst = float(excess.max())
        assert worst <= 0, f"{int((excess > 0).sum())} values beyond the bound, worst by {worst}"
        print(f"gpu chain within the bound on {gpu.shape[1]}x{gpu.shape[0]}")


if __name__ == "__main__":
    main()
