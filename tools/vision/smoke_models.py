#!/usr/bin/python3
"""Smoke test of a filled model store (manual: real models need a machine that has them).

  smoke_models.py STORE [--tervix-dev PATH] [--only ID,...] [--picture PHOTO --out DIR]

For every catalogue model installed under STORE/models it opens each session the runner opens
(through `tervix-dev vision describe`, so through the program's own runtime layer), checks the
input and output names and element types, and the dimensions the runner relies on, against the
runners' contracts, then times one run on zeros of the runner's working size
(`tervix-dev vision run`). Models that are not installed are listed and skipped. Exit status 1
when any installed model breaks its contract. For every installed model it also lists the
conventions only the real weights can confirm; with --picture it runs the runners on that
photograph (`vision run FAMILY --store`) and writes their answers as PFM for those checks.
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


# What only the real weights can confirm: printed for every installed model, to be checked on a
# picture whose content is known (`--picture`: the runners' own runs through `vision run`).
CONVENTIONS = {
    "depth_anything_v2_small": [
        "a larger predicted_depth is nearer: in the map the near subject is dark (0), the far "
        "background light (1)"],
    "depth_anything_3_mono_large": [
        "a larger predicted_depth is nearer, as for V2",
        "the output \"sky\" is a sky probability: above 0.3 on open sky, at most 0.3 elsewhere; "
        "the sky then takes the far end of the ground"],
    "moge_2_vits_normal": [
        "the third component of \"normal\" points away from the camera (the runner changes its "
        "sign): a wall facing the camera gives z near -1 in the map",
        "\"mask\" is 1 where the model covers the picture"],
    "lama": [
        "\"output\" is in 0..1 (the runner scales answers up to 2.0 by 255, larger ones are "
        "taken as 0..255): a fill keeps the brightness of its surroundings"],
    "birefnet_dynamic": ["\"output_image\" holds logits: the subject near 1 after the logistic"],
    "birefnet_lite": ["\"output_image\" holds logits: the subject near 1 after the logistic"],
    "vitmatte": ["\"alphas\" is 0..1, the unknown band's edge soft, sure regions kept"],
    "mobile_sam": ["a click on the subject selects it; the best of the masks by iou_predictions"],
    "sam2_1_hiera_tiny": ["a click on the subject selects it; pred_masks are logits before the "
                          "resampling"],
    "scunet_color_real_psnr": ["\"denoised\" keeps the input's range and colours"],
    "florence_2_base": [
        "the real tokenizer.json loads (vision tokenize) and a caption reads as a sentence",
        "objects answer labels with location tokens in groups of four"],
}
PICTURE_RUNS = {
    "depth_anything_v2_small": ["depth"],
    "depth_anything_3_mono_large": ["depth", "--model", "depth_anything_3_mono_large"],
    "moge_2_vits_normal": ["normals"],
    "birefnet_dynamic": ["matte"],
    "birefnet_lite": ["matte", "--model", "birefnet_lite"],
    "scunet_color_real_psnr": ["denoise"],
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
    parser.add_argument("--picture", default="",
                        help="a photograph to run the runners on (PFM answers in --out)")
    parser.add_argument("--out", default=".")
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
        for check in CONVENTIONS.get(model_id, []):
            print(f"{model_id}: check by eye: {check}")
        if args.picture and model_id in PICTURE_RUNS:
            family, *more = PICTURE_RUNS[model_id]
            out = os.path.join(args.out, f"{model_id}.pfm")
            ran = subprocess.run([args.tervix_dev, "vision", "run", family, "--store", args.store,
                                  *more, args.picture, out], capture_output=True, text=True)
            if ran.returncode != 0:
                failures += 1
                print(f"{model_id}: vision run {family}: {ran.stderr.strip()}")
            else:
                print(f"{model_id}: vision run {family} wrote {out}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
