#!/usr/bin/python3
"""Smoke test of a filled model store (manual: real models need a machine that has them).

  smoke_models.py STORE [--tervix-dev PATH] [--only ID,...]

For every catalogue model installed under STORE/models it opens each session the runner opens
(through `tervix-dev vision describe`, so through the program's own runtime layer), checks the
input and output names and element types, and the dimensions the runner relies on, against the
runners' contracts, then times one run on zeros of the runner's working size
(`tervix-dev vision run`). Models that are not installed are listed and skipped. Exit status 1
when any installed model breaks its contract.
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))

F, I = "f32", "i64"

# id -> sessions: (file index, inputs {name: (type, dims or None)}, outputs {name: type},
#                  run shapes {name: "AxBxC"} or None when no run is timed).
# A dims entry of -1 accepts any size there; None accepts any dims.
CONTRACTS = {
    "scunet_color_real_psnr": [
        (0, {"image": (F, [1, 3, -1, -1])}, {"denoised": F}, {"image": "1x3x256x256"})],
    "moge_2_vits_normal": [
        (0, {"image": (F, [1, 3, -1, -1]), "num_tokens": (I, [1])},
         {"normal": F, "mask": F}, {"image": "1x3x392x518"})],
    "lama": [
        (0, {"image": (F, [1, 3, 512, 512]), "mask": (F, [1, 1, 512, 512])},
         {"output": F}, {})],
    "depth_anything_v2_small": [
        (0, {"pixel_values": (F, [1, 3, -1, -1])}, {"predicted_depth": F},
         {"pixel_values": "1x3x518x518"})],
    "depth_anything_3_mono_large": [
        (0, {"pixel_values": (F, [1, 3, -1, -1])}, {"predicted_depth": F, "sky": F},
         {"pixel_values": "1x3x504x504"})],
    "birefnet_dynamic": [
        (0, {"input_image": (F, [1, 3, -1, -1])}, {"output_image": F},
         {"input_image": "1x3x1024x1024"})],
    "birefnet_lite": [
        (0, {"input_image": (F, [1, 3, -1, -1])}, {"output_image": F},
         {"input_image": "1x3x1024x1024"})],
    "vitmatte": [
        (0, {"pixel_values": (F, [1, 4, -1, -1])}, {"alphas": F},
         {"pixel_values": "1x4x512x512"})],
    "mobile_sam": [
        (0, {"input_image": (F, [682, 1024, 3])}, {"image_embeddings": F}, {}),
        (1, {"image_embeddings": (F, None), "point_coords": (F, [1, -1, 2]),
             "point_labels": (F, [1, -1]), "mask_input": (F, [1, 1, 256, 256]),
             "has_mask_input": (F, [1]), "orig_im_size": (F, [2])},
         {"masks": F, "iou_predictions": F}, None)],
    "sam2_1_hiera_tiny": [
        (0, {"pixel_values": (F, [1, 3, 1024, 1024])},
         {"image_embeddings.0": F, "image_embeddings.1": F, "image_embeddings.2": F}, {}),
        (2, {"input_points": (F, [1, 1, -1, 2]), "input_labels": (I, [1, 1, -1]),
             "input_boxes": (F, [1, -1, 4])},
         {"pred_masks": F, "iou_scores": F}, None)],
    "florence_2_base": [
        (0, {"pixel_values": (F, [1, 3, 768, 768])}, {}, {}),
        (1, {"input_ids": (I, None)}, {}, None),
        (2, {"inputs_embeds": (F, None), "attention_mask": (I, None)}, {}, None),
        (3, {"inputs_embeds": (F, None), "encoder_hidden_states": (F, None),
             "encoder_attention_mask": (I, None)}, {"logits": F}, None)],
}


def dims_fit(want, got):
    if want is None:
        return True
    if len(want) != len(got):
        return False
    return all(w == -1 or g == -1 or w == g for w, g in zip(want, got))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("store")
    parser.add_argument("--tervix-dev", default=os.path.join(ROOT, "build", "release", "tools",
                                                             "tervix-dev", "tervix-dev"))
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    with open(os.path.join(ROOT, "data", "vision", "models.json")) as f:
        catalogue = {r["id"]: r for r in json.load(f)}
    only = set(filter(None, args.only.split(",")))
    failures = 0
    for model_id, sessions in CONTRACTS.items():
        if only and model_id not in only:
            continue
        folder = os.path.join(args.store, "models", model_id)
        files = [f["name"] for f in catalogue[model_id]["files"]]
        if not os.path.exists(os.path.join(folder, "installed.json")):
            print(f"{model_id}: not installed, skipped")
            continue
        for index, inputs, outputs, run in sessions:
            path = os.path.join(folder, files[index])
            described = subprocess.run([args.tervix_dev, "vision", "describe", path],
                                       capture_output=True, text=True)
            if described.returncode != 0:
                print(f"{model_id} {files[index]}: {described.stderr.strip()}")
                failures += 1
                continue
            info = json.loads(described.stdout)
            have_in = {v["name"]: v for v in info["inputs"]}
            have_out = {v["name"]: v for v in info["outputs"]}
            problems = []
            for name, (kind, dims) in inputs.items():
                v = have_in.get(name)
                if v is None:
                    problems.append(f"no input {name}")
                elif v["type"] != kind or not dims_fit(dims, v["dims"]):
                    problems.append(f"input {name} is {v['type']} {v['dims']}, wanted {kind} {dims}")
            for name, kind in outputs.items():
                v = have_out.get(name)
                if v is None:
                    problems.append(f"no output {name}")
                elif v["type"] != kind:
                    problems.append(f"output {name} is {v['type']}, wanted {kind}")
            timing = ""
            if not problems and run is not None:
                shapes = [f"{n}={s}" for n, s in run.items()]
                ran = subprocess.run([args.tervix_dev, "vision", "run", path, *shapes],
                                     capture_output=True, text=True)
                if ran.returncode != 0:
                    problems.append(ran.stderr.strip())
                else:
                    timing = f", one run {json.loads(ran.stdout)['ms']:.1f} ms"
            if problems:
                failures += 1
                print(f"{model_id} {files[index]}: " + "; ".join(problems))
            else:
                print(f"{model_id} {files[index]}: contract holds{timing}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
