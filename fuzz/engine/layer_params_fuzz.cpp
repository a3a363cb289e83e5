// The single-layer operations with arbitrary parameter maps (numbers odd and huge, NaN and
// infinities, texts and flags where numbers belong, px_scale) over small images with odd pixels,
// in a full frame or inside a band of a taller frame. A memory refusal is fine (a kernel too wide
// to hold); a crash, a sanitizer report, an error other than that, or a result of another size
// than the input is a bug (the chroma key and the median mask give masks, the others images; the
// median mask and the normals from depth read the image's red channel as their mask).
//
// Input: byte 0 the operation, byte 1 width and height (1..8 each), byte 2 the band flag, then
// pixels (one byte per channel), then entries of three bytes: parameter name, value kind, value.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "engine/band_state.h"
#include "engine/dispatch.h"
#include "engine/memory.h"
#include "graph/node.h"

namespace {

using namespace tervix;
using namespace tervix::engine;

constexpr std::string_view kOps[] = {
    "tervix.desaturate",  "tervix.invert",     "tervix.lift",        "tervix.to_display",
    "tervix.to_scene",    "tervix.blur",       "tervix.high_pass",   "tervix.sharpening",
    "tervix.skin_soften", "tervix.chroma_key", "tervix.median_mask", "tervix.depth_normals",
};
// The operations that read a mask on "in" (the image's red channel).
constexpr std::string_view kMaskOps[] = {"tervix.median_mask", "tervix.depth_normals"};
constexpr std::string_view kNames[] = {
    "radius", "kind",      "angle",       "amount",     "gamma",    "intensity", "keep_color",
    "mode",   "softening", "detail_back", "strength",   "px_scale", "key_r",     "key_g",
    "key_b",  "tolerance", "softness",    "percentile", "reads",    "cliff",
};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNumbers[] = {
    0.0,  -0.0,   -1.0,  0.4,   0.5,   1.0,  2.0,   2.5,
    3.0,  7.0,    12.0,  12.5,  13.0,  25.0, 40.0,  90.0,
    100., 200.,   1e4,   1e30,  -1e30, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
    1e-7, 0.0001, -90.0, 180.0,
};
constexpr const char* kTexts[] = {"gaussian", " Motion ", "box", "zoom",    "hipass", "vivid",
                                  "",         "3",        "BOX", " Height", "depth"};
// Pixel channel values: ordinary, above one, negative, NaN, zero alpha.
constexpr float kChannels[] = {
    0.0f, 0.25f, 0.5f, 1.0f, 2.5f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 1e-7f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view type = kOps[data[0] % std::size(kOps)];
    const std::uint64_t w = 1 + (data[1] & 7u);
    const std::uint64_t h = 1 + ((data[1] >> 3) & 7u);
    const bool in_band = (data[2] & 1u) != 0;
    std::size_t at = 3;

    RgbaImage image = RgbaImage::create(w, h);
    for (float& v : image.values()) {
        if (at >= size) break;
        v = kChannels[data[at++] % std::size(kChannels)];
    }

    auto node = graph::Node::from_type(graph::engine_node_registry(), type, "fuzz", false);
    if (!node) std::abort();
    if (data[2] & 2u) node->params.clear();
    for (; at + 3 <= size; at += 3) {
        const std::string name(kNames[data[at] % std::size(kNames)]);
        const std::uint8_t v = data[at + 2];
        switch (data[at + 1] % 4) {
            case 0:
                node->params.insert_or_assign(
                    name, graph::ParamValue::Number(kNumbers[v % std::size(kNumbers)]));
                break;
            case 1:
                node->params.insert_or_assign(
                    name, graph::ParamValue::Number(static_cast<double>(v) - 64.0));
                break;
            case 2:
                node->params.insert_or_assign(
                    name, graph::ParamValue::Text(kTexts[v % std::size(kTexts)]));
                break;
            default:
                node->params.insert_or_assign(name, graph::ParamValue::Bool((v & 1u) != 0));
                break;
        }
    }

    GatheredInputs inputs;
    if (std::ranges::find(kMaskOps, type) != std::end(kMaskOps)) {
        MaskPlane mask = MaskPlane::create(w, h);
        for (std::uint64_t i = 0; i < w * h; ++i) mask.data[i] = image.data[4 * i];
        inputs = {{"in", NodeValue{std::in_place_index<1>,
                                   std::make_shared<const MaskPlane>(std::move(mask))}}};
    } else {
        const SharedImage in = std::make_shared<const RgbaImage>(std::move(image));
        inputs = {{"in", NodeValue{std::in_place_index<0>, in}},
                  {"reference", NodeValue{std::in_place_index<0>, in}}};
    }
    std::optional<BandFrame> frame;
    if (in_band) frame = BandFrame{w, h + 5, 2, h};
    BandFrameGuard guard(frame);
    try {
        const OpResult out = find_op(type)(*node, inputs);
        if (!out) std::abort();
        if (value_width(*out) != w || value_height(*out) != h) std::abort();
    } catch (const MemoryError&) {}
    return 0;
}
