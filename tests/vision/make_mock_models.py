#!/usr/bin/python3
"""Writes small ONNX models (opset 17) for the vision tests, each computing a known function.

  make_mock_models.py basic DIR   models of the runtime layer's tests (below)
  make_mock_models.py store BASE  a model store under BASE/models: for every catalogue model its
                                  files with the input and output names, element types and
                                  dimensions of the model's runner, and its installed.json
  make_mock_models.py busy DIR    busy.onnx: six 3 x 3 convolutions of 32 channels over an image
                                  [1, 3, h, w] into one plane "out" (fixed random weights), a
                                  model heavy enough to keep the runtime's threads at work

Runs with Debian's /usr/bin/python3 (python3-onnx, python3-numpy).
"""
import hashlib
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
F32 = TensorProto.FLOAT
I64 = TensorProto.INT64


def value(name, elem, dims):
    return helper.make_tensor_value_info(name, elem, dims)


def save(graph, path, external=None, threshold=0):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="tervix-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    if external:
        onnx.save_model(model, path, save_as_external_data=True, all_tensors_to_one_file=True,
                        location=external, size_threshold=threshold)
    else:
        onnx.save_model(model, path)


def basic(folder):
    os.makedirs(folder, exist_ok=True)
    # y = x + 1 over a free-length float vector; count = the length as int64; flag = x > 0.
    one = numpy_helper.from_array(np.array([1.0], dtype=np.float32), "one")
    zero = numpy_helper.from_array(np.array([0.0], dtype=np.float32), "zero")
    graph = helper.make_graph(
        [helper.make_node("Add", ["x", "one"], ["y"]),
         helper.make_node("Shape", ["x"], ["count"]),
         helper.make_node("Greater", ["x", "zero"], ["flag"])],
        "add_one", [value("x", F32, ["n"])],
        [value("y", F32, ["n"]), value("count", I64, [1]), value("flag", TensorProto.BOOL, ["n"])],
        [one, zero])
    save(graph, os.path.join(folder, "add_one.onnx"))
    # z = a * b + c with int64 and bool inputs cast in: every input kind of the program.
    graph = helper.make_graph(
        [helper.make_node("Cast", ["k"], ["kf"], to=F32),
         helper.make_node("Cast", ["on"], ["onf"], to=F32),
         helper.make_node("Mul", ["a", "kf"], ["ak"]),
         helper.make_node("Add", ["ak", "onf"], ["z"])],
        "mixed", [value("a", F32, [2, 2]), value("k", I64, [2, 2]),
                  value("on", TensorProto.BOOL, [2, 2])], [value("z", F32, [2, 2])])
    save(graph, os.path.join(folder, "mixed.onnx"))
    # Weights in a file beside the model: y = x * w, w = [2, 3, 4].
    w = numpy_helper.from_array(np.array([2.0, 3.0, 4.0], dtype=np.float32), "w")
    graph = helper.make_graph([helper.make_node("Mul", ["x", "w"], ["y"])], "scaled",
                              [value("x", F32, [3])], [value("y", F32, [3])], [w])
    save(graph, os.path.join(folder, "scaled.onnx"), external="scaled.onnx_data")
    with open(os.path.join(folder, "damaged.onnx"), "wb") as out:
        out.write(b"\x08\x07not a model")


def channel_mean(inp, out, keep):
    return helper.make_node("ReduceMean", [inp], [out], axes=[1], keepdims=keep)


# Mocks of the catalogue's runners: (id, files, builder). A builder writes file 0 (and an
# external-weights file when the model has one); other listed files are written as given.
def mock_scunet(folder):
    w = numpy_helper.from_array(np.array([1.0], dtype=np.float32), "w")
    graph = helper.make_graph([helper.make_node("Mul", ["image", "w"], ["denoised"])], "scunet",
                              [value("image", F32, [1, 3, "h", "w"])],
                              [value("denoised", F32, [1, 3, "h", "w"])], [w])
    save(graph, os.path.join(folder, "scunet_color_real_psnr.onnx"),
         external="scunet_color_real_psnr.onnx.data")


def mock_moge(folder):
    """normal = the colour minus 0.5 (pixel after pixel); mask = 1 where num_tokens equals
    (h / 14) x (w / 14) of the image, else 0: a wrong token count masks every pixel out."""
    inits = [const("half", [0.5]), const("fourteen", [14], np.int64),
             const("hw_start", [2], np.int64), const("hw_end", [4], np.int64),
             const("zero_axis", [0], np.int64), const("batch", [1], np.int64)]
    nodes = [helper.make_node("Sub", ["image", "half"], ["centred"]),
             helper.make_node("Transpose", ["centred"], ["normal"], perm=[0, 2, 3, 1]),
             helper.make_node("Shape", ["image"], ["shape"]),
             helper.make_node("Slice", ["shape", "hw_start", "hw_end", "zero_axis"], ["hw"]),
             helper.make_node("Div", ["hw", "fourteen"], ["patches"]),
             helper.make_node("ReduceProd", ["patches"], ["tokens"], keepdims=1),
             helper.make_node("Equal", ["tokens", "num_tokens"], ["same"]),
             helper.make_node("Cast", ["same"], ["samef"], to=F32),
             helper.make_node("Concat", ["batch", "hw"], ["mask_shape"], axis=0),
             helper.make_node("Expand", ["samef", "mask_shape"], ["mask"])]
    graph = helper.make_graph(
        nodes, "moge", [value("image", F32, [1, 3, "h", "w"]), value("num_tokens", I64, [1])],
        [value("normal", F32, [1, "h", "w", 3]), value("mask", F32, [1, "h", "w"])], inits)
    save(graph, os.path.join(folder, "model.onnx"))


def lama_graph(scale):
    """output = 1 - image, or image x 255 when `scale` (an answer already in 0..255)."""
    if scale:
        nodes = [helper.make_node("Mul", ["image", "k"], ["output"])]
        inits = [const("k", [255.0])]
    else:
        nodes = [helper.make_node("Sub", ["one", "image"], ["output"])]
        inits = [const("one", [1.0])]
    return helper.make_graph(
        nodes, "lama",
        [value("image", F32, [1, 3, 512, 512]), value("mask", F32, [1, 1, 512, 512])],
        [value("output", F32, [1, 3, 512, 512])], inits)


def mock_lama(folder):
    save(lama_graph(False), os.path.join(folder, "lama_fp32.onnx"))


def mock_depth(folder, sky):
    """predicted_depth = the mean of the input channels; Depth Anything 3 adds sky = the same
    mean, so bright pixels (normalised mean above 0.3) are sky."""
    nodes = [channel_mean("pixel_values", "predicted_depth", 0)]
    outputs = [value("predicted_depth", F32, [1, "h", "w"])]
    if sky:
        nodes.append(helper.make_node("Identity", ["predicted_depth"], ["sky"]))
        outputs.append(value("sky", F32, [1, "h", "w"]))
    graph = helper.make_graph(nodes, "depth", [value("pixel_values", F32, [1, 3, "h", "w"])],
                              outputs)
    save(graph, os.path.join(folder, "model.onnx"))


def birefnet_graph(dims):
    """output_image = the normalised red plane, taken as logits."""
    inits = [const("r_start", [0], np.int64), const("r_end", [1], np.int64),
             const("r_axis", [1], np.int64)]
    return helper.make_graph(
        [helper.make_node("Slice", ["input_image", "r_start", "r_end", "r_axis"],
                          ["output_image"])], "birefnet",
        [value("input_image", F32, dims)],
        [value("output_image", F32, [1, 1, dims[2], dims[3]])], inits)


def mock_birefnet(folder, side):
    save(birefnet_graph([1, 3, side, side]), os.path.join(folder, "model.onnx"))


def mock_vitmatte(folder):
    """alphas = the luminance of the colour channels: 0.2126 R + 0.7152 G + 0.0722 B of the
    inputs (v / 255 - 0.5) x 2, brought back to 0..1."""
    inits = [const("c_start", [0], np.int64), const("c_end", [3], np.int64),
             const("c_axis", [1], np.int64),
             const("luma", np.array([0.2126, 0.7152, 0.0722]).reshape(1, 3, 1, 1)),
             const("half", [0.5])]
    nodes = [helper.make_node("Slice", ["pixel_values", "c_start", "c_end", "c_axis"], ["rgb"]),
             helper.make_node("Mul", ["rgb", "luma"], ["weighted"]),
             helper.make_node("ReduceSum", ["weighted", "c_axis"], ["y2"], keepdims=1),
             helper.make_node("Mul", ["y2", "half"], ["y"]),
             helper.make_node("Add", ["y", "half"], ["alphas"])]
    graph = helper.make_graph(
        nodes, "vitmatte", [value("pixel_values", F32, [1, 4, "h", "w"])],
        [value("alphas", F32, [1, 1, "h", "w"])], inits)
    save(graph, os.path.join(folder, "model.onnx"))


def broadcast_mean(source, out, shape, tag):
    """out = the mean of `source`, broadcast to `shape`: nodes and initializers."""
    target = numpy_helper.from_array(np.array(shape, dtype=np.int64), f"{tag}_shape")
    nodes = [helper.make_node("ReduceMean", [source], [f"{tag}_mean"], keepdims=0),
             helper.make_node("Expand", [f"{tag}_mean", f"{tag}_shape"], [out])]
    return nodes, [target]


K_LOGIT = 10.0

MOBILE_DECODER_INPUTS = [
    value("image_embeddings", F32, [1, 256, 64, 64]), value("point_coords", F32, [1, "n", 2]),
    value("point_labels", F32, [1, "n"]), value("mask_input", F32, [1, 1, 256, 256]),
    value("has_mask_input", F32, [1]), value("orig_im_size", F32, [2])]


def const(name, array, dtype=np.float32):
    return numpy_helper.from_array(np.array(array, dtype=dtype), name)


def disc_logits(points, boxes, width, height, cell, radii, out, shape):
    """Logits +K within radius r (canvas pixels) of the first prompt point, -K elsewhere, one mask
    per radius, on a width x height grid whose cells are `cell` canvas pixels wide. The first
    point is the first of `points` (any shape ending in 2), else the first corner of `boxes`."""
    nodes = [helper.make_node("Reshape", [points, "pair"], ["pts"])]
    inits = [const("pair", [-1, 2], np.int64), const("zero_i", [0], np.int64),
             const("one_i", [1], np.int64), const("two_i", [2], np.int64),
             const("grid_x", (np.arange(width, dtype=np.float32) + 0.5) * cell),
             const("grid_y", (np.arange(height, dtype=np.float32) + 0.5) * cell),
             const("row_shape", [1, width], np.int64), const("col_shape", [height, 1], np.int64),
             const("radii2", np.array(radii, dtype=np.float32).reshape(-1, 1, 1) ** 2),
             const("plus_k", [K_LOGIT]), const("minus_k", [-K_LOGIT]),
             const("mask_shape", shape, np.int64)]
    source = "pts"
    if boxes:
        nodes += [helper.make_node("Reshape", [boxes, "pair"], ["corners"]),
                  helper.make_node("Concat", ["pts", "corners"], ["all_pts"], axis=0)]
        source = "all_pts"
    nodes += [
        helper.make_node("Slice", [source, "zero_i", "one_i", "zero_i"], ["first"]),
        helper.make_node("Slice", ["first", "zero_i", "one_i", "one_i"], ["px"]),
        helper.make_node("Slice", ["first", "one_i", "two_i", "one_i"], ["py"]),
        helper.make_node("Reshape", ["grid_x", "row_shape"], ["gx"]),
        helper.make_node("Reshape", ["grid_y", "col_shape"], ["gy"]),
        helper.make_node("Sub", ["gx", "px"], ["dx"]),
        helper.make_node("Sub", ["gy", "py"], ["dy"]),
        helper.make_node("Mul", ["dx", "dx"], ["dx2"]),
        helper.make_node("Mul", ["dy", "dy"], ["dy2"]),
        helper.make_node("Add", ["dx2", "dy2"], ["d2"]),
        helper.make_node("Less", ["d2", "radii2"], ["inside"]),
        helper.make_node("Where", ["inside", "plus_k", "minus_k"], ["discs"]),
        helper.make_node("Reshape", ["discs", "mask_shape"], [out])]
    return nodes, inits


def mock_mobile_sam(folder):
    nodes, inits = broadcast_mean("input_image", "image_embeddings", [1, 256, 64, 64], "e")
    graph = helper.make_graph(nodes, "mobile_sam_encoder",
                              [value("input_image", F32, [682, 1024, 3])],
                              [value("image_embeddings", F32, [1, 256, 64, 64])], inits)
    save(graph, os.path.join(folder, "mobile_sam.encoder.onnx"))
    nodes, inits = disc_logits("point_coords", None, 1024, 682, 1.0, [20, 40, 60, 80], "masks",
                               [1, 4, 682, 1024])
    nodes.append(helper.make_node("Identity", ["mobile_scores"], ["iou_predictions"]))
    inits.append(numpy_helper.from_array(np.array([[0.9, 0.95, 0.95, 0.5]], dtype=np.float32),
                                         "mobile_scores"))
    graph = helper.make_graph(
        nodes, "mobile_sam_decoder", MOBILE_DECODER_INPUTS,
        [value("masks", F32, [1, 4, 682, 1024]), value("iou_predictions", F32, [1, 4])], inits)
    save(graph, os.path.join(folder, "sam_vit_h_4b8939.decoder.onnx"))


def unit_weights(name):
    """A weight vector whose mean is 1, large enough to be stored beside the model."""
    weights = numpy_helper.from_array(np.ones(4096, dtype=np.float32), name + "_weights")
    node = helper.make_node("ReduceMean", [name + "_weights"], [name], keepdims=0)
    return node, weights


def mock_sam2(folder):
    scale, scale_weights = unit_weights("scale")
    nodes = [scale, helper.make_node("Mul", ["pixel_values", "scale"], ["scaled"])]
    inits = [scale_weights]
    outputs = []
    for i, dims in enumerate([[1, 32, 256, 256], [1, 64, 128, 128], [1, 256, 64, 64]]):
        more, more_init = broadcast_mean("scaled", f"image_embeddings.{i}", dims, f"e{i}")
        nodes += more
        inits += more_init
        outputs.append(value(f"image_embeddings.{i}", F32, dims))
    graph = helper.make_graph(nodes, "sam2_encoder",
                              [value("pixel_values", F32, [1, 3, 1024, 1024])], outputs, inits)
    save(graph, os.path.join(folder, "vision_encoder.onnx"), external="vision_encoder.onnx_data",
         threshold=1024)
    gain, gain_weights = unit_weights("gain")
    nodes, inits = disc_logits("weighted", "input_boxes", 256, 256, 4.0, [80, 160, 240],
                               "pred_masks", [1, 1, 3, 256, 256])
    inits.append(numpy_helper.from_array(np.array([[[0.9, 0.95, 0.95]]], dtype=np.float32),
                                         "sam2_scores"))
    graph = helper.make_graph(
        [gain, helper.make_node("Mul", ["input_points", "gain"], ["weighted"])] + nodes +
        [helper.make_node("Identity", ["sam2_scores"], ["iou_scores"])],
        "sam2_decoder",
        [value("input_points", F32, [1, 1, "n", 2]), value("input_labels", I64, [1, 1, "n"]),
         value("input_boxes", F32, [1, "b", 4]),
         value("image_embeddings.0", F32, [1, 32, 256, 256]),
         value("image_embeddings.1", F32, [1, 64, 128, 128]),
         value("image_embeddings.2", F32, [1, 256, 64, 64])],
        [value("pred_masks", F32, [1, 1, 3, 256, 256]), value("iou_scores", F32, [1, 1, 3])],
        [gain_weights] + inits)
    save(graph, os.path.join(folder, "prompt_encoder_mask_decoder.onnx"),
         external="prompt_encoder_mask_decoder.onnx_data", threshold=1024)


# The scripted description model: ids embed one-hot (hidden size = vocabulary size = 64), the
# text encoder passes its input through, and the decoder's logits are row `last id` of a
# transition table, so each next id is a function of the last one:
#   0 -> 20 ("cat") -> 21 (" and") -> 20 -> 21 -> (20 is a banned trigram) 40 -> 41 ... -> 47 -> 2
# with 40 .. 47 eight location tokens. The start id's row prefers 33, which the runner must
# override with the forced 0. The decoder's cache doubles as a check: its "present" decoder
# outputs grow by one position per step, its encoder output stays as the first step made it.
FLORENCE_VOCAB = 64
FLORENCE_LOCS = [0, 100, 200, 300, 999, 500, 600, 700]


def florence_transitions():
    w = np.zeros((FLORENCE_VOCAB, FLORENCE_VOCAB), dtype=np.float32)
    w[2, 33] = 5.0
    w[0, 20] = 5.0
    w[20, 21] = 5.0
    w[21, 20] = 5.0
    w[21, 40] = 4.0
    for i in range(40, 47):
        w[i, i + 1] = 5.0
    w[47, 2] = 5.0
    w[33, 2] = 5.0
    return w


def florence_decoder(transitions, path):
    cache = ["past_key_values.0.decoder.key", "past_key_values.0.encoder.key"]
    nodes = [helper.make_node("MatMul", ["inputs_embeds", "transitions"], ["logits"]),
             helper.make_node("Concat", [cache[0], "one_step"], ["present.0.decoder.key"], axis=2),
             helper.make_node("Identity", [cache[1]], ["present.0.encoder.key"])]
    inits = [numpy_helper.from_array(transitions, "transitions"),
             numpy_helper.from_array(np.zeros((1, 12, 1, 64), dtype=np.float32), "one_step")]
    save(helper.make_graph(
        nodes, "florence_decoder",
        [value("inputs_embeds", F32, [1, "n", FLORENCE_VOCAB]),
         value("encoder_hidden_states", F32, [1, "s", FLORENCE_VOCAB]),
         value("encoder_attention_mask", I64, [1, "s"]),
         value("use_cache_branch", TensorProto.BOOL, [1])] +
        [value(name, F32, [1, 12, "past", 64]) for name in cache],
        [value("logits", F32, [1, "n", FLORENCE_VOCAB]),
         value("present.0.decoder.key", F32, [1, 12, "grown", 64]),
         value("present.0.encoder.key", F32, [1, 12, "past", 64])], inits), path)


def mock_florence(folder):
    hidden = FLORENCE_VOCAB
    # Image features: 4 tokens of the hidden size from the mean of the picture.
    nodes, inits = broadcast_mean("pixel_values", "image_features", [1, 4, hidden], "v")
    save(helper.make_graph(nodes, "florence_vision", [value("pixel_values", F32, [1, 3, 768, 768])],
                           [value("image_features", F32, [1, 4, hidden])], inits),
         os.path.join(folder, "vision_encoder.onnx"))
    table = numpy_helper.from_array(np.eye(FLORENCE_VOCAB, dtype=np.float32), "table")
    save(helper.make_graph([helper.make_node("Gather", ["table", "input_ids"], ["inputs_embeds"])],
                           "florence_embed", [value("input_ids", I64, [1, "n"])],
                           [value("inputs_embeds", F32, [1, "n", hidden])], [table]),
         os.path.join(folder, "embed_tokens_int8.onnx"))
    save(helper.make_graph([helper.make_node("Identity", ["inputs_embeds"], ["last_hidden_state"])],
                           "florence_encoder",
                           [value("inputs_embeds", F32, [1, "n", hidden]),
                            value("attention_mask", I64, [1, "n"])],
                           [value("last_hidden_state", F32, [1, "n", hidden])]),
         os.path.join(folder, "encoder_model.onnx"))
    florence_decoder(florence_transitions(), os.path.join(folder, "decoder_model_merged.onnx"))
    vocab = {"<s>": 0, "<pad>": 1, "</s>": 2, "<unk>": 3, "cat": 20, "\u0120and": 21, "c": 22,
             "a": 23, "t": 24}
    added = [{"id": i, "content": c, "special": True}
             for i, c in [(0, "<s>"), (1, "<pad>"), (2, "</s>"), (3, "<unk>")]]
    added += [{"id": 40 + i, "content": f"<loc_{v}>"} for i, v in enumerate(FLORENCE_LOCS)]
    with open(os.path.join(folder, "tokenizer.json"), "w") as out:
        json.dump({"model": {"type": "BPE", "vocab": vocab, "merges": ["c a", "ca t"]},
                   "added_tokens": added}, out)


def variants(folder):
    """Models beside the store for the runners' edge cases, opened by the tests directly."""
    os.makedirs(folder, exist_ok=True)
    save(birefnet_graph([1, 3, 512, 512]), os.path.join(folder, "birefnet_512.onnx"))
    save(birefnet_graph([1, 3, 768, 1024]), os.path.join(folder, "birefnet_768x1024.onnx"))
    save(lama_graph(True), os.path.join(folder, "lama_255.onnx"))
    # A MobileSAM decoder answering 256 x 256 masks.
    nodes, inits = broadcast_mean("point_coords", "masks", [1, 4, 256, 256], "m")
    inits.append(const("small_scores", [[0.1, 0.2, 0.3, 0.4]]))
    nodes.append(helper.make_node("Identity", ["small_scores"], ["iou_predictions"]))
    save(helper.make_graph(
        nodes, "mobile_sam_small_decoder", MOBILE_DECODER_INPUTS,
        [value("masks", F32, [1, 4, 256, 256]), value("iou_predictions", F32, [1, 4])], inits),
        os.path.join(folder, "mobile_sam_256.decoder.onnx"))
    # A description decoder that never ends by itself: 0 -> 5 -> 6 -> ... -> 63.
    w = np.zeros((FLORENCE_VOCAB, FLORENCE_VOCAB), dtype=np.float32)
    w[0, 5] = 5.0
    for i in range(5, FLORENCE_VOCAB - 1):
        w[i, i + 1] = 5.0
    florence_decoder(w, os.path.join(folder, "florence_endless.decoder.onnx"))


MOCKS = {
    "mobile_sam": mock_mobile_sam,
    "sam2_1_hiera_tiny": mock_sam2,
    "florence_2_base": mock_florence,
    "scunet_color_real_psnr": mock_scunet,
    "moge_2_vits_normal": mock_moge,
    "lama": mock_lama,
    "depth_anything_v2_small": lambda f: mock_depth(f, False),
    "depth_anything_3_mono_large": lambda f: mock_depth(f, True),
    "birefnet_dynamic": lambda f: mock_birefnet(f, "side"),
    "birefnet_lite": lambda f: mock_birefnet(f, 1024),
    "vitmatte": mock_vitmatte,
}


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(65536), b""):
            digest.update(block)
    return digest.hexdigest()


def store(base):
    root = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(root, "..", "..", "data", "vision", "models.json")) as f:
        catalogue = {record["id"]: record for record in json.load(f)}
    for model_id, build in MOCKS.items():
        record = catalogue[model_id]
        folder = os.path.join(base, "models", model_id)
        os.makedirs(folder, exist_ok=True)
        build(folder)
        files = []
        for entry in record["files"]:
            path = os.path.join(folder, entry["name"])
            if not os.path.exists(path):
                raise SystemExit(f"{model_id}: the mock lacks {entry['name']}")
            files.append([entry["name"], sha256(path)])
        with open(os.path.join(folder, "installed.json"), "w") as out:
            json.dump({"version": record["version"], "files": files}, out, indent=2)
        print(model_id)
    variants(os.path.join(base, "variants"))


def busy(folder):
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(76)
    nodes, weights = [], []
    channels = [3, 32, 32, 32, 32, 32, 1]
    last = "image"
    for i in range(len(channels) - 1):
        w = rng.standard_normal((channels[i + 1], channels[i], 3, 3)).astype(np.float32) * 0.1
        weights.append(numpy_helper.from_array(w, f"w{i}"))
        conv = "out" if i == len(channels) - 2 else f"c{i}"
        nodes.append(helper.make_node("Conv", [last, f"w{i}"], [conv], pads=[1, 1, 1, 1]))
        if conv != "out":
            nodes.append(helper.make_node("Relu", [conv], [f"r{i}"]))
            last = f"r{i}"
    graph = helper.make_graph(nodes, "busy", [value("image", F32, [1, 3, "h", "w"])],
                              [value("out", F32, [1, 1, "h", "w"])], weights)
    save(graph, os.path.join(folder, "busy.onnx"))


if __name__ == "__main__":
    modes = {"basic": basic, "store": store, "busy": busy}
    if len(sys.argv) != 3 or sys.argv[1] not in modes:
        raise SystemExit(__doc__)
    modes[sys.argv[1]](sys.argv[2])
